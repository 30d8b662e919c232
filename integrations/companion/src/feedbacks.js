// Feedbacks: the camera on screen (the engine's tally), the transport flags,
// whether the engine is connected, and the meters drawn as bars.
import { meterImage } from './meters.js'
import { learnedAngle } from './actions.js'

export const TRANSPORT_FLAGS = ['playing', 'paused', 'recording', 'rewind', 'ffwd', 'soloActive']
export const TRANSPORT_LABELS = {
	playing: 'Playing',
	paused: 'Paused',
	recording: 'Recording',
	rewind: 'Rewinding',
	ffwd: 'Fast forwarding',
	soloActive: 'Solo on',
}

export function feedbackDefinitions(instance) {
	return {
		camera_on_screen: {
			type: 'boolean',
			name: 'Camera on screen',
			description: "On while this camera is the one on screen at the playhead (KEM Engine's tally)",
			defaultStyle: { bgcolor: 0xcc0000, color: 0xffffff },
			options: [{ type: 'number', id: 'angle', label: 'Camera (1 to 16)', default: 1, min: 1, max: 16 }],
			learn: () => learnedAngle(instance),
			callback: (feedback) => instance.state.connected && instance.state.angle === Number(feedback.options.angle),
		},
		transport: {
			type: 'boolean',
			name: 'Transport',
			description: 'On while the flag is on in the editing host',
			defaultStyle: { bgcolor: 0x008800, color: 0xffffff },
			options: [
				{
					type: 'dropdown',
					id: 'flag',
					label: 'Flag',
					default: 'playing',
					choices: TRANSPORT_FLAGS.map((f) => ({ id: f, label: TRANSPORT_LABELS[f] })),
				},
			],
			callback: (feedback) => instance.state.connected && instance.state.flags[feedback.options.flag] === true,
		},
		connected: {
			type: 'boolean',
			name: 'Connected',
			description: 'On while KEM Engine is connected',
			defaultStyle: { bgcolor: 0x006600, color: 0xffffff },
			options: [],
			callback: () => instance.state.connected,
		},
		meter: {
			type: 'advanced',
			name: 'Audio meters',
			description: "A bar a channel with its 1.5 s hold, while the editing host plays (KEM Engine's meters)",
			options: [],
			callback: (feedback) => {
				const { width = 72, height = 58 } = feedback.image ?? {}
				if (!instance.state.connected || !instance.state.meters) return {}
				return {
					imageBuffer: meterImage(instance.state.meters, width, height).toString('base64'),
					imageBufferEncoding: { pixelFormat: 'RGBA' },
					imageBufferPosition: { x: 0, y: 0, width, height },
				}
			},
		},
	}
}
