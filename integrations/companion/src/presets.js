// Presets: a page that works without building one. Sixteen camera buttons lit
// by the tally, play/stop, the timecode, the meters, and the marker and
// multicam commands the host lists (less its camera switches, which the
// camera buttons already are).
import { commandChoices } from './actions.js'

const WHITE = 0xffffff
const BLACK = 0x000000
const GREY = 0x333333
const RED = 0xcc0000
const GREEN = 0x008800

function button(name, text, steps, feedbacks = [], size = '18') {
	return { type: 'simple', name, style: { text, size, color: WHITE, bgcolor: BLACK }, steps, feedbacks }
}

// The host's own camera switches (cmd.multicam.choosenocut.cameraN).
const CAMERA_COMMAND = /\.camera\d+$/i

const press = (actionId, options) => [{ down: [{ actionId, options }], up: [] }]

export function presetDefinitions(label, commands) {
	const presets = {}
	const cameras = []
	for (let angle = 1; angle <= 16; angle += 1) {
		const id = `camera_${angle}`
		presets[id] = button(
			`Camera ${angle}`,
			`CAM\\n${angle}`,
			press('camera', { angle }),
			[{ feedbackId: 'camera_on_screen', options: { angle }, style: { bgcolor: RED, color: WHITE } }],
			'24',
		)
		cameras.push(id)
	}

	const play = commands.find((c) => /play/i.test(c.name) && /playback|transport/i.test(`${c.group} ${c.name}`))
	const transport = []
	if (play) {
		presets.play_stop = button(
			'Play / Stop',
			'PLAY\\nSTOP',
			press('command', { command: `${play.group}:${play.name}` }),
			[{ feedbackId: 'transport', options: { flag: 'playing' }, style: { bgcolor: GREEN, color: WHITE } }],
		)
		transport.push('play_stop')
	}
	// "00:00:12:00" is eleven characters: at size 7 they fit one line of a button.
	presets.timecode = button(
		'Timecode',
		`$(${label}:timecode)`,
		[{ down: [], up: [] }],
		[{ feedbackId: 'connected', options: {}, isInverted: true, style: { bgcolor: GREY } }],
		'7',
	)
	transport.push('timecode')
	presets.meters = {
		...button('Audio meters', 'LEVEL', [{ down: [], up: [] }], [{ feedbackId: 'meter', options: {} }], '7'),
		style: { text: 'LEVEL', size: '7', color: WHITE, bgcolor: BLACK, alignment: 'center:top' },
	}
	transport.push('meters')

	const listed = []
	const wanted = commands.filter(
		(c) => /marker|multi.?cam/i.test(`${c.group} ${c.name}`) && !CAMERA_COMMAND.test(c.name),
	)
	for (const choice of commandChoices(wanted)) {
		const id = `command_${listed.length + 1}`
		const command = wanted.find((c) => `${c.group}:${c.name}` === choice.id)
		presets[id] = button(
			command.label || command.name,
			command.label || command.name,
			press('command', { command: choice.id }),
			[],
			'14',
		)
		listed.push(id)
	}

	const structure = [
		{
			id: 'cameras',
			name: 'Cameras',
			description: 'Switch the camera; red while it is on screen',
			definitions: cameras,
		},
		{ id: 'transport', name: 'Transport, timecode and meters', definitions: transport },
	]
	if (listed.length) structure.push({ id: 'commands', name: 'Marker and multicam commands', definitions: listed })
	return { structure, presets }
}
