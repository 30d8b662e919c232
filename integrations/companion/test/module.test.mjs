// The module in a stand-in for Companion, against the development host with
// the demo project, on Node.js 22 as Companion runs modules. Each test has its
// own development host and its own module instance.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { WebSocket, WebSocketServer } from 'ws'
import { startDevHost } from '../../../tests/e2e/devhost.mjs'
import { CompanionStandIn } from './standin.mjs'

const ENGINE = { host: '127.0.0.1', port: '7890' }

async function session(t, config = ENGINE) {
	const s = { host: await startDevHost(['--no-panel']) }
	s.companion = await CompanionStandIn.start(config)
	t.after(async () => {
		await s.companion.stop()
		if (s.host && s.host.child.exitCode === null) assert.equal(await s.host.stop(), 0)
	})
	return s
}

// Connected, and subscribed: the first vitals have arrived.
const ok = (companion) =>
	companion.waitFor(
		() => companion.status() === 'ok' && typeof companion.variables.idle_sec === 'number',
		8000,
		'status ok and the first vitals',
	)

// Another client, as a panel or a Stream Deck would be.
async function otherClient() {
	const ws = new WebSocket('ws://127.0.0.1:7890/')
	await new Promise((resolve, reject) => {
		ws.once('open', resolve)
		ws.once('error', reject)
	})
	const ask = (text) =>
		new Promise((resolve) => {
			ws.once('message', (m) => resolve(String(m)))
			ws.send(text)
		})
	return { ask, close: () => ws.close() }
}

test('definitions: actions, feedbacks, variables and presets, filled from the host once connected', async (t) => {
	const { companion } = await session(t)
	await ok(companion)
	assert.deepEqual(Object.keys(companion.actions).sort(), ['camera', 'command'])
	assert.deepEqual(Object.keys(companion.feedbacks).sort(), ['camera_on_screen', 'connected', 'meter', 'transport'])
	assert.deepEqual(
		Object.keys(companion.variableDefinitions).sort(),
		[
			'angle',
			'audio_peak_db',
			'connected',
			'cuts',
			'fps',
			'height',
			'idle_sec',
			'markers',
			'paused',
			'playing',
			'recording',
			'speed',
			'tracks',
			'timecode',
			'version',
			'width',
		].sort(),
	)
	// The host's commands reach the dropdown, grouped, with free text allowed.
	await companion.waitFor(() => companion.actions.command.options[0].choices.length === 13, 5000, 'the command list')
	const field = companion.actions.command.options[0]
	assert.equal(field.allowCustom, true)
	assert.equal(field.default, '') // nothing runs until the user picks a command
	// In the host's order: its first command first.
	const kem = await otherClient()
	const [, group, name] = (await kem.ask('get.commands')).split(':')
	kem.close()
	assert.equal(field.choices[0].id, `${group}:${name}`)
	assert.ok(field.choices.some((c) => c.id === 'Playback:cmd.transport.play' && c.label === 'Playback › Play/Stop'))
	// Presets: sixteen cameras with tally, play/stop, the timecode, the listed marker and multicam commands.
	const { structure, presets } = companion.presets
	assert.deepEqual(
		structure.map((s) => [s.id, s.definitions.length]),
		[
			['cameras', 16],
			['transport', 3],
			['commands', 1],
		],
	)
	// The commands section leaves out the host's camera switches: the camera buttons are those.
	const commandPresets = structure.find((s) => s.id === 'commands').definitions.map((id) => presets[id])
	assert.ok(commandPresets.every((p) => !/\.camera\d+$/.test(p.steps[0].down[0].options.command)))
	assert.deepEqual(presets.meters.feedbacks, [{ feedbackId: 'meter', options: {} }])
	assert.deepEqual(presets.camera_7.feedbacks[0], {
		feedbackId: 'camera_on_screen',
		options: { angle: 7 },
		style: { bgcolor: 0xcc0000, color: 0xffffff },
	})
	assert.deepEqual(presets.play_stop.steps[0].down, [
		{ actionId: 'command', options: { command: 'Playback:cmd.transport.play' } },
	])
	assert.equal(presets.timecode.style.text, '$(kem:timecode)')
	assert.equal(presets.timecode.style.size, '7') // eleven characters on one line
	await companion.waitFor(
		() => companion.variables.version === '1.2.4' && companion.variables.fps === 24,
		5000,
		'version and format',
	)
	assert.equal(companion.variables.width, 1920)
	const { UpgradeScripts } = await import('../src/main.js')
	assert.ok(Array.isArray(UpgradeScripts))
})

test('the camera action switches the host; the command action runs its command', async (t) => {
	const { host, companion } = await session(t)
	await ok(companion)
	await companion.press('camera', { angle: 4 })
	await host.waitForLine('exec\t\tcmd.multicam.choosenocut.camera4')
	await companion.press('command', { command: 'Edit:cmd.edit.razor' })
	await host.waitForLine('exec\tEdit\tcmd.edit.razor')
	await companion.press('command', { command: ':cmd.view.zoom.in' }) // free text, no group
	await host.waitForLine('exec\t\tcmd.view.zoom.in')
})

test('the camera feedback and the angle variable follow a switch made by another client', async (t) => {
	const { host, companion } = await session(t)
	await ok(companion)
	// The playhead in the Interview section (camera 3); the engine keeps it whoever is subscribed.
	host.send('timecode 00:00:12:00')
	await companion.waitFor(() => companion.variables.angle === 3, 5000, 'angle 3')
	assert.equal(companion.feedback('camera_on_screen', { angle: 3 }), true)
	assert.equal(companion.feedback('camera_on_screen', { angle: 2 }), false)
	const panel = await otherClient()
	assert.equal(await panel.ask('multicam.angle:2'), 'multicam.angle.ok:2')
	panel.close()
	await companion.waitFor(() => companion.variables.angle === 2, 5000, 'angle 2')
	assert.ok(companion.checked.includes('camera_on_screen'))
	assert.equal(companion.feedback('camera_on_screen', { angle: 2 }), true)
	assert.equal(companion.feedback('camera_on_screen', { angle: 3 }), false)
})

test('variables follow the timecode, play on and pause on; the transport feedback with them', async (t) => {
	const { host, companion } = await session(t)
	await ok(companion)
	host.send('timecode 00:00:05:00')
	host.send('play on')
	await companion.waitFor(
		() => companion.variables.playing === true && companion.variables.timecode === '00:00:05:00',
		5000,
		'playing at 00:00:05:00',
	)
	assert.equal(companion.feedback('transport', { flag: 'playing' }), true)
	host.send('timecode 00:00:06:00')
	host.send('pause on')
	await companion.waitFor(
		() =>
			companion.variables.paused === true &&
			companion.variables.playing === false &&
			companion.variables.timecode === '00:00:06:00',
		5000,
		'paused at 00:00:06:00',
	)
	assert.equal(companion.feedback('transport', { flag: 'playing' }), false)
	assert.equal(companion.feedback('transport', { flag: 'paused' }), true)
	assert.equal(typeof companion.variables.idle_sec, 'number')
	assert.equal(companion.variables.tracks, 3)
})

test('while the host rolls, the timecode variable follows it at most 10 times a second, ending where it stopped', async (t) => {
	const { host, companion } = await session(t)
	await ok(companion)
	host.send('timecode 00:00:05:00')
	await companion.waitFor(() => companion.variables.timecode === '00:00:05:00', 5000, 'the timecode line')
	const from = companion.variableLog.length
	host.send('roll on')
	await new Promise((r) => setTimeout(r, 2000))
	host.send('roll off')
	await new Promise((r) => setTimeout(r, 500))
	const sets = companion.variableLog.slice(from).filter(([, values]) => 'timecode' in values)
	assert.ok(sets.length >= 8 && sets.length <= 24, `${sets.length} timecode changes in 2 s`)
	for (let i = 1; i < sets.length; i++) assert.ok(sets[i][0] - sets[i - 1][0] >= 90, 'spaced by about 100 ms')
	// Where the host stopped, as another client is told.
	const now = await new Promise((resolve) => {
		const ws = new WebSocket('ws://127.0.0.1:7890/')
		ws.on('open', () => ws.send('timecode.subscribe'))
		ws.on('message', (m) => {
			resolve(JSON.parse(String(m).slice(15)).timecode)
			ws.close()
		})
	})
	assert.equal(companion.variables.timecode, now)
	assert.ok(now > '00:00:06:00', now)
})

test('the status goes to connection failure when the engine stops, once, and back to ok when it returns', async (t) => {
	const s = await session(t)
	const { companion } = s
	await ok(companion)
	assert.equal(companion.feedback('connected'), true)
	assert.equal(await s.host.stop(), 0)
	s.host = null
	await companion.waitFor(() => companion.status() === 'connection_failure', 5000, 'connection failure')
	assert.equal(companion.variables.connected, false)
	assert.equal(companion.feedback('connected'), false)
	// A press while offline is dropped, not queued, and fails.
	await assert.rejects(companion.press('camera', { angle: 2 }), /not connected/)
	await new Promise((r) => setTimeout(r, 2500)) // the client retries meanwhile
	assert.equal(companion.statuses.filter(([status]) => status === 'connection_failure').length, 1)
	s.host = await startDevHost(['--no-panel'])
	await companion.waitFor(() => companion.status() === 'ok', 10000, 'ok again')
	assert.equal(companion.variables.connected, true)
	await new Promise((r) => setTimeout(r, 500))
	assert.equal(
		s.host.lines.some((l) => l.startsWith('exec')),
		false,
	)
})

test('a bad config gives bad config, and nothing is tried', async (t) => {
	const cases = [
		[{ host: '127.0.0.1', port: '70000' }, /port out of range/],
		[{ host: '127.0.0.1', port: 'seven' }, /not a port/],
		[{ host: 'not a host', port: '7890' }, /not a host name/],
		[{ host: '', port: '7890' }, /no engine host/],
	]
	for (const [config, message] of cases) {
		const companion = await CompanionStandIn.start(config)
		t.after(() => companion.stop())
		assert.equal(companion.status(), 'bad_config', JSON.stringify(config))
		assert.match(companion.statuses.at(-1)[1], message)
		assert.equal(
			companion.statuses.some(([status]) => status === 'connecting'),
			false,
		)
	}
})

test('settings saved unchanged keep the connection and the tally; another host name reconnects and shows the camera at once', async (t) => {
	const { host, companion } = await session(t)
	await ok(companion)
	host.send('timecode 00:00:12:00')
	await companion.waitFor(() => companion.variables.angle === 3, 5000, 'angle 3')
	const statuses = companion.statuses.length
	const logs = companion.logs.length
	await companion.configure({ ...ENGINE })
	await new Promise((r) => setTimeout(r, 500))
	assert.equal(companion.statuses.length, statuses)
	assert.deepEqual(companion.logs.slice(logs), [])
	assert.equal(companion.variables.angle, 3)
	// The same engine under another name: a new connection, told the camera
	// without the playhead moving, and nothing logged as a failure.
	await companion.configure({ host: 'localhost', port: '7890' })
	await companion.waitFor(
		() => companion.statuses.slice(statuses).some(([status]) => status === 'ok') && companion.variables.angle === 3,
		8000,
		'ok again with camera 3',
	)
	await new Promise((r) => setTimeout(r, 500))
	assert.deepEqual(
		companion.logs
			.slice(logs)
			.filter(([level, message]) => level !== 'info' || /no sequence|lists no commands/.test(message)),
		[],
	)
})

test('the command action runs nothing until a command is chosen; learn takes the camera on screen', async (t) => {
	const { host, companion } = await session(t)
	await ok(companion)
	const logs = companion.logs.length
	await companion.press('command', { command: '' })
	await new Promise((r) => setTimeout(r, 300))
	assert.equal(
		host.lines.some((l) => l.startsWith('exec')),
		false,
	)
	assert.ok(companion.logs.slice(logs).some(([, message]) => /choose a command/.test(message)))
	// Learn: nothing while no camera is known, then the camera on screen, which the feedback agrees with.
	assert.equal(companion.actions.camera.learn(), undefined)
	host.send('timecode 00:00:12:00')
	await companion.waitFor(() => companion.variables.angle === 3, 5000, 'angle 3')
	const learned = companion.feedbacks.camera_on_screen.learn()
	assert.deepEqual(learned, { angle: 3 })
	assert.deepEqual(companion.actions.camera.learn(), learned)
	assert.equal(companion.feedback('camera_on_screen', learned), true)
	// The transport flags read as words.
	assert.deepEqual(
		companion.feedbacks.transport.options[0].choices.map((c) => c.label),
		['Playing', 'Paused', 'Recording', 'Rewinding', 'Fast forwarding', 'Solo on'],
	)
})

test('meter variables move while the host rolls and fall to -999 when it stops; the meter feedback draws them', async (t) => {
	const { host, companion } = await session(t)
	await ok(companion)
	host.send('roll on')
	await companion.waitFor(
		() => typeof companion.variables.peak_db_2 === 'number' && companion.variables.peak_db_2 > -999,
		5000,
		'meters',
	)
	assert.ok(companion.variableDefinitions.hold_db_1 && companion.variableDefinitions.peak_db_2)
	assert.ok(companion.variables.hold_db_1 >= companion.variables.peak_db_1)
	const drawn = companion.feedbacks.meter.callback(
		{ type: 'advanced', options: {}, image: { width: 72, height: 58 } },
		{},
	)
	const pixels = Buffer.from(drawn.imageBuffer, 'base64')
	assert.equal(pixels.length, 72 * 58 * 4)
	assert.ok(
		pixels.some((b, i) => i % 4 === 3 && b === 0xff),
		'some bar drawn',
	)
	host.send('roll off')
	await companion.waitFor(
		() => companion.variables.peak_db_1 === -999 && companion.variables.hold_db_2 === -999,
		5000,
		'silence at stop',
	)
})

test('an error reply fails the action; no reply in time only warns', async (t) => {
	const engine = new WebSocketServer({ host: '127.0.0.1', port: 0 })
	await new Promise((r) => engine.on('listening', r))
	t.after(() => engine.close())
	let listed = false
	engine.on('connection', (ws) =>
		ws.on('message', (data) => {
			const text = String(data)
			if (text === 'get.commands') listed = true
			if (text === 'get.version') ws.send('version:1.2.4')
			if (text === 'get.info') ws.send('info:{}') // asked first: what the connection may do
			if (text === 'get.sequence') ws.send('sequence.error:notimeline')
			if (text === 'get.commands') ws.send('commands.done:0')
			if (text === 'multicam.angle:4') ws.send('multicam.angle.error:nosuite')
			if (text === 'multicam.angle:6') ws.send('multicam.angle.error:denied')
			// A slow engine: the reply comes after the request timeout.
			if (text === 'multicam.angle:5') setTimeout(() => ws.send('multicam.angle.ok:5'), 2500)
		}),
	)
	const companion = await CompanionStandIn.start({ host: '127.0.0.1', port: String(engine.address().port) })
	t.after(() => companion.stop())
	await companion.waitFor(() => companion.status() === 'ok' && listed, 5000, 'ok, and the commands asked for')
	await assert.rejects(companion.press('camera', { angle: 4 }), /nosuite/)
	// Denied: the action fails, and the log names the scope it lacked.
	await assert.rejects(companion.press('camera', { angle: 6 }), /denied.*"switch" scope/)
	assert.ok(
		companion.logs.some(([level, message]) => level === 'error' && /camera 6: denied.*"switch" scope/.test(message)),
	)
	const logs = companion.logs.length
	await companion.press('camera', { angle: 5 }) // resolves after the request timeout
	assert.ok(companion.logs.slice(logs).some(([level, message]) => level === 'warn' && /no reply/.test(message)))
})

test('a config change to another port reconnects there', async (t) => {
	const { companion } = await session(t)
	await ok(companion)
	// Another engine on another port, answering what the module asks first.
	const other = new WebSocketServer({ host: '127.0.0.1', port: 0 })
	await new Promise((r) => other.on('listening', r))
	t.after(() => other.close())
	const asked = []
	other.on('connection', (ws) =>
		ws.on('message', (data) => {
			const text = String(data)
			asked.push(text)
			if (text === 'get.version') ws.send('version:9.9.9')
			if (text === 'get.info') ws.send('info:{}')
			if (text === 'get.sequence') ws.send('sequence.error:notimeline')
			if (text === 'get.commands') ws.send('commands.done:0')
		}),
	)
	const before = companion.statuses.length
	await companion.configure({ host: '127.0.0.1', port: String(other.address().port) })
	await companion.waitFor(
		() =>
			companion.statuses.slice(before).some(([status]) => status === 'ok') && companion.variables.version === '9.9.9',
		8000,
		'ok at the new port',
	)
	// The vitals and events: events.since (resumable), or vitals.subscribe from a client without it.
	const vitals = asked.some((text) => text === 'vitals.subscribe' || text.startsWith('events.since'))
	assert.ok(vitals && asked.includes('angle.subscribe'), JSON.stringify(asked))
})

test('the package Companion imports (make companion) loads and runs as the sources do', async (t) => {
	const fs = await import('node:fs')
	const path = await import('node:path')
	const { fileURLToPath, pathToFileURL } = await import('node:url')
	const pkg = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../pkg')
	const manifest = JSON.parse(fs.readFileSync(path.join(pkg, 'kem-engine/companion/manifest.json'), 'utf8'))
	assert.equal(manifest.type, 'connection')
	assert.equal(manifest.id, 'kem-engine')
	assert.equal(manifest.runtime.type, 'node22')
	assert.equal(manifest.runtime.apiVersion, '2.0.4')
	// Listed by Companion as "manufacturer: products".
	assert.equal(
		`${manifest.manufacturer}: ${manifest.products.join('; ')}`,
		'KEM Engine: Editing host (multicam, tally, commands)',
	)
	assert.ok(
		fs.readdirSync(pkg).some((f) => /^kem-engine-.*\.tgz$/.test(f)),
		'the archive',
	)
	const built = await import(
		pathToFileURL(path.join(pkg, 'kem-engine', manifest.runtime.entrypoint.replace('../', ''))).href
	)
	assert.ok(Array.isArray(built.UpgradeScripts))
	// The bundle pairs too: kem-client loads node:crypto only when a pairing URL connects.
	const os = await import('node:os')
	const { runKem } = await import('../../../tests/e2e/devhost.mjs')
	const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kem-companion-package-'))
	t.after(() => fs.rmSync(home, { recursive: true, force: true }))
	const device = await runKem(['pair', 'Built module', '--local', '--json'], { HOME: home })
	assert.equal(device.status, 0, device.stderr)
	const host = await startDevHost(['--no-panel'], { env: { HOME: home } })
	t.after(async () => assert.equal(await host.stop(), 0))
	const companion = await CompanionStandIn.start(ENGINE, built)
	t.after(() => companion.stop())
	await ok(companion)
	await companion.press('camera', { angle: 5 })
	await host.waitForLine('exec\t\tcmd.multicam.choosenocut.camera5')
	const paired = await CompanionStandIn.start({ where: 'paired' }, built, { pairing: device.json.url })
	t.after(() => paired.stop())
	await ok(paired)
	assert.deepEqual(paired.statuses.at(-1), ['ok', 'Connected as Built module (read, switch, exec, diag)'])
	assert.equal(process.versions.node.split('.')[0], '22') // as Companion runs modules
})

test('the module folder, loaded as a developer module, holds no link that leaves it', async () => {
	const fs = await import('node:fs')
	const path = await import('node:path')
	const { fileURLToPath } = await import('node:url')
	const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
	const leaving = []
	const walk = (dir) => {
		for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
			const full = path.join(dir, entry.name)
			if (entry.isSymbolicLink()) {
				const target = fs.realpathSync(full)
				if (path.relative(root, target).startsWith('..')) leaving.push(`${full} -> ${target}`)
			} else if (entry.isDirectory()) walk(full)
		}
	}
	walk(path.join(root, 'node_modules'))
	assert.deepEqual(leaving, [])
	// The client is a copy, with what the module imports.
	assert.ok(fs.existsSync(path.join(root, 'node_modules/kem-engine-client/kem-client.mjs')))
})

test("under lock-down the module gets in as the user's program; a token left in its settings is never sent", async (t) => {
	const fs = await import('node:fs')
	const os = await import('node:os')
	const path = await import('node:path')
	const net = await import('node:net')
	const { runKem } = await import('../../../tests/e2e/devhost.mjs')
	const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kem-companion-lockdown-'))
	t.after(() => fs.rmSync(home, { recursive: true, force: true }))
	const locked = await runKem(['lock', '--json'], { HOME: home })
	assert.equal(locked.status, 0)
	const token = fs.readFileSync(locked.json.file, 'utf8').trim()
	const host = await startDevHost(['--no-panel'], { env: { HOME: home } })
	t.after(async () => assert.equal(await host.stop(), 0))
	// The system places this process as the engine's user: no token, no pairing needed.
	const plain = await CompanionStandIn.start(ENGINE)
	t.after(() => plain.stop())
	await ok(plain)
	// A token an earlier version saved (here without the upgrade script that
	// removes it) neither stops the module nor goes anywhere: not to the
	// engine, not to another address.
	const given = await CompanionStandIn.start(ENGINE, undefined, { token })
	t.after(() => given.stop())
	await ok(given)
	const heard = []
	const other = net.createServer((socket) => socket.on('data', (d) => heard.push(String(d))))
	await new Promise((resolve) => other.listen(0, '127.0.0.2', resolve))
	t.after(() => other.close())
	const away = await CompanionStandIn.start(
		{ host: '127.0.0.2', port: String(other.address().port), token },
		undefined,
		{
			token,
		},
	)
	t.after(() => away.stop())
	for (let waited = 0; !heard.join('').includes('\r\n\r\n') && waited < 8000; waited += 50)
		await new Promise((resolve) => setTimeout(resolve, 50))
	assert.match(heard.join(''), /^GET \/ HTTP\/1\.1\r\n/)
	assert.doesNotMatch(heard.join(''), /token|Authorization/i)
	assert.equal(heard.join('').includes(token), false)
})
