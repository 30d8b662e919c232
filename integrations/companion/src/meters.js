// The meters: a variable pair per channel (peak_db_N, hold_db_N), defined as
// the host reports channels, and the bars an advanced feedback draws.
const NO_LEVEL = -999
const FLOOR_DB = -60 // the bottom of a drawn meter

export function meterVariableDefinitions(channels) {
	const definitions = {}
	for (let n = 1; n <= channels; n += 1) {
		definitions[`peak_db_${n}`] = { name: `Meter channel ${n}: level (dB, -999 for none)` }
		definitions[`hold_db_${n}`] = { name: `Meter channel ${n}: highest level of the last 1.5 s (dB)` }
	}
	return definitions
}

export function meterValues(meters) {
	const values = {}
	meters.peakDb.forEach((db, i) => {
		values[`peak_db_${i + 1}`] = db
	})
	meters.holdDb.forEach((db, i) => {
		values[`hold_db_${i + 1}`] = db
	})
	return values
}

// 0 (at or below FLOOR_DB, or no level) to 1 (0 dB or above).
function fraction(db) {
	if (!(db > NO_LEVEL) || db <= FLOOR_DB) return 0
	return Math.min(1, (db - FLOOR_DB) / -FLOOR_DB)
}

function colourAt(f) {
	if (f > 0.9) return [0xe0, 0x20, 0x20]
	if (f > 0.75) return [0xf0, 0xb0, 0x00]
	return [0x20, 0xc0, 0x40]
}

// An RGBA image of width x height: one vertical bar a channel, filled from
// the bottom to the level, with a white line at the hold; transparent elsewhere.
export function meterImage(meters, width, height) {
	const pixels = Buffer.alloc(width * height * 4)
	const channels = meters?.peakDb?.length ?? 0
	if (channels === 0 || width < 1 || height < 1) return pixels
	const gap = channels > 1 ? 2 : 0
	const barWidth = Math.max(1, Math.floor((width - gap * (channels - 1)) / channels))
	const set = (x, y, [r, g, b]) => {
		const at = (y * width + x) * 4
		pixels[at] = r
		pixels[at + 1] = g
		pixels[at + 2] = b
		pixels[at + 3] = 0xff
	}
	for (let c = 0; c < channels; c += 1) {
		const left = c * (barWidth + gap)
		const top = height - Math.round(fraction(meters.peakDb[c]) * height)
		const hold =
			fraction(meters.holdDb[c]) > 0 ? height - Math.max(1, Math.round(fraction(meters.holdDb[c]) * height)) : -1
		for (let x = left; x < Math.min(width, left + barWidth); x += 1) {
			for (let y = top; y < height; y += 1) set(x, y, colourAt(1 - y / height))
			if (hold >= 0) set(x, hold, [0xff, 0xff, 0xff])
		}
	}
	return pixels
}
