// Feedbacks: the camera on screen (the engine's tally), the transport flags,
// and whether the engine is connected.
export const TRANSPORT_FLAGS = ['playing', 'paused', 'recording', 'rewind', 'ffwd', 'soloActive']

export function feedbackDefinitions(instance) {
	return {
		camera_on_screen: {
			type: 'boolean',
			name: 'Camera on screen',
			description: 'On while this camera is the one on screen at the playhead (KEM Engine\'s tally)',
			defaultStyle: { bgcolor: 0xcc0000, color: 0xffffff },
			options: [{ type: 'number', id: 'angle', label: 'Camera (1 to 16)', default: 1, min: 1, max: 16 }],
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
					choices: TRANSPORT_FLAGS.map((f) => ({ id: f, label: f })),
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
	}
}
