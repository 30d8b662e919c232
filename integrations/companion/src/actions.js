// Actions: switch the camera, run a host command. A press while offline is
// dropped (logged), never queued; an error reply is logged with its reason.

// "GROUP:NAME", as sent after exec: (the group may be empty; the name may hold colons).
export function splitCommand(text) {
	const value = String(text ?? '')
	const colon = value.indexOf(':')
	if (colon < 0) return { group: '', name: value }
	return { group: value.slice(0, colon), name: value.slice(colon + 1) }
}

export function commandChoices(commands) {
	return commands
		.map((c) => ({ id: `${c.group}:${c.name}`, label: `${c.group || '(no group)'} › ${c.label || c.name}` }))
		.sort((a, b) => a.label.localeCompare(b.label))
}

export function actionDefinitions(instance, commands) {
	const choices = commandChoices(commands)
	return {
		camera: {
			name: 'Switch camera',
			description: 'Switches the multicam camera in the editing host (multicam.angle)',
			options: [{ type: 'number', id: 'angle', label: 'Camera (1 to 16)', default: 1, min: 1, max: 16 }],
			callback: async (action) => {
				const angle = Number(action.options.angle)
				if (!Number.isInteger(angle) || angle < 1 || angle > 16) {
					instance.log('warn', `camera: ${action.options.angle} is not a camera from 1 to 16`)
					return
				}
				await instance.run(`camera ${angle}`, (kem) => kem.setMulticamAngle(angle))
			},
		},
		command: {
			name: 'Run a host command',
			description: 'Runs one of the editing host\'s commands by name (exec)',
			options: [
				{
					type: 'dropdown',
					id: 'command',
					label: 'Command (GROUP:NAME)',
					choices,
					default: choices[0]?.id ?? '',
					allowCustom: true,
				},
			],
			callback: async (action) => {
				const { group, name } = splitCommand(action.options.command)
				if (!name) {
					instance.log('warn', 'command: no command chosen')
					return
				}
				await instance.run(`command ${group}:${name}`, (kem) => kem.exec(group, name))
			},
		},
	}
}
