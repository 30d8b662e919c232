// Actions: switch the camera, run a host command. A press while offline, or
// one the engine answers with an error, fails (Companion records it); a press
// the engine does not answer in time is only logged, since the host may
// still run it.

// "GROUP:NAME", as sent after exec: (the group may be empty; the name may hold colons).
export function splitCommand(text) {
	const value = String(text ?? '')
	const colon = value.indexOf(':')
	if (colon < 0) return { group: '', name: value }
	return { group: value.slice(0, colon), name: value.slice(colon + 1) }
}

// The host's commands, in the order and groups the host lists them.
export function commandChoices(commands) {
	return commands.map((c) => ({
		id: `${c.group}:${c.name}`,
		label: `${c.group || '(no group)'} › ${c.label || c.name}`,
	}))
}

// The camera on screen, for learn: nothing when none is known.
function learnedAngle(instance) {
	return instance.state.connected && instance.state.angle > 0 ? { angle: instance.state.angle } : undefined
}

export function actionDefinitions(instance, commands) {
	return {
		camera: {
			name: 'Switch camera',
			description: 'Switches the multicam camera in the editing host (multicam.angle)',
			options: [{ type: 'number', id: 'angle', label: 'Camera (1 to 16)', default: 1, min: 1, max: 16 }],
			learn: () => learnedAngle(instance),
			callback: async (action) => {
				const angle = Number(action.options.angle)
				if (!Number.isInteger(angle) || angle < 1 || angle > 16) {
					instance.log('warn', `camera: ${action.options.angle} is not a camera from 1 to 16`)
					throw new Error(`camera: ${action.options.angle} is not a camera from 1 to 16`)
				}
				await instance.run(`camera ${angle}`, (kem) => kem.setMulticamAngle(angle), 'switch')
			},
		},
		command: {
			name: 'Run a host command',
			description: "Runs one of the editing host's commands by name (exec)",
			options: [
				{
					type: 'dropdown',
					id: 'command',
					label: 'Command (GROUP:NAME)',
					choices: commandChoices(commands),
					default: '', // nothing runs until the user picks a command
					allowCustom: true,
				},
			],
			callback: async (action) => {
				const { group, name } = splitCommand(action.options.command)
				if (!name) {
					instance.log('warn', 'command: choose a command')
					return
				}
				await instance.run(`command ${group}:${name}`, (kem) => kem.exec(group, name), 'exec')
			},
		},
	}
}

export { learnedAngle }
