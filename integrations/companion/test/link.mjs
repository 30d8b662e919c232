// A link the test owns between a device and the engine: a TCP relay from a
// loopback address of its own to the engine's network listener. hole(ms)
// makes it a black hole for ms: nothing crosses either way, bytes nor ends
// (a close, a reset), and a connection made meanwhile goes no further than
// the relay. When the link returns, what was held crosses in the order it
// came, as a real link's retransmissions would, and new connections are
// passed on again. It does not model loss that TCP itself would not repair.
import net from 'node:net'

const END = Symbol('end')

export async function startLink(address, target) {
	const pairs = new Set()
	let holding = false

	const deliver = (pair, toEngine, chunk) => {
		const socket = toEngine ? pair.engine : pair.device
		if (socket.destroyed) return
		if (chunk === END) socket.destroy()
		else socket.write(chunk)
	}
	const forward = (pair, toEngine, chunk) => {
		if (holding || (toEngine && !pair.engine)) pair.held.push([toEngine, chunk])
		else deliver(pair, toEngine, chunk)
	}
	const connect = (pair) => {
		pair.engine = net.connect(target)
		pair.engine.on('data', (d) => forward(pair, false, d))
		pair.engine.on('close', () => forward(pair, false, END))
		pair.engine.on('error', () => {})
	}

	const server = net.createServer((device) => {
		const pair = { device, engine: null, held: [] }
		pairs.add(pair)
		device.on('data', (d) => forward(pair, true, d))
		device.on('close', () => forward(pair, true, END))
		device.on('error', () => {})
		if (!holding) connect(pair)
	})
	await new Promise((resolve) => server.listen(0, address, resolve))

	return {
		address: `${address}:${server.address().port}`,
		// Resolves when the link is back, with the time it came back (Date.now()).
		async hole(ms) {
			holding = true
			await new Promise((resolve) => setTimeout(resolve, ms))
			holding = false
			for (const pair of pairs) {
				if (!pair.engine) connect(pair)
				for (const [toEngine, chunk] of pair.held.splice(0)) deliver(pair, toEngine, chunk)
			}
			return Date.now()
		},
		close() {
			for (const pair of pairs) {
				pair.device.destroy()
				pair.engine?.destroy()
			}
			return new Promise((resolve) => server.close(resolve))
		},
	}
}
