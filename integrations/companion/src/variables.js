// The module's variables and how the engine's pushes fill them.
export const VARIABLES = {
	timecode: 'Timecode',
	angle: 'Camera on screen (0: none or unknown)',
	playing: 'Playing',
	paused: 'Paused',
	recording: 'Recording',
	speed: 'Playback speed (timeline seconds per second)',
	idle_sec: 'Seconds since the last user input',
	cuts: 'Cuts in the current sequence',
	markers: 'Markers',
	tracks: 'Mixer tracks',
	audio_peak_db: 'Audio peak (dB)',
	fps: 'Sequence frame rate',
	width: 'Sequence width',
	height: 'Sequence height',
	version: 'KEM Engine version',
	connected: 'Connected to KEM Engine',
}

export function variableDefinitions() {
	return Object.fromEntries(Object.entries(VARIABLES).map(([id, name]) => [id, { name }]))
}

export function vitalsValues(vitals) {
	return {
		timecode: vitals.timecode,
		playing: vitals.playing,
		paused: vitals.paused,
		recording: vitals.recording,
		speed: vitals.speed,
		idle_sec: vitals.idleSec,
		cuts: vitals.cuts,
		markers: vitals.markers,
		tracks: vitals.tracks,
		audio_peak_db: vitals.audioPeakDb,
	}
}
