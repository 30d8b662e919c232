// The module with a pairing URL, in the stand-in for Companion on Node.js 22
// as Companion runs modules: against development hosts with a HOME of their
// own whose network listener is on 127.0.0.2 (127.0.0.2 and up stand for the
// network; `kem lan on --address`, `kem pair --json`), a stand-in engine that
// cannot prove itself, a Companion running as another account, two engines
// in network namespaces the test makes, and a link the test owns that turns
// into a black hole.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, spawnSync } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import net from 'node:net'
import readline from 'node:readline'
import { fileURLToPath } from 'node:url'
import { WebSocket, WebSocketServer } from 'ws'
import { devhostPath, runKem, sourceDir, startDevHost } from '../../../tests/e2e/devhost.mjs'
import { CompanionStandIn } from './standin.mjs'
import { startLink } from './link.mjs'
import { TOKEN_GONE } from '../src/config.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const NETWORK = '127.0.0.2'
const PAIRED = { where: 'paired' }

async function until(check, what, ms = 5000) {
	const deadline = Date.now() + ms
	while (!check()) {
		if (Date.now() > deadline) throw new Error(`waited ${ms} ms for ${what}`)
		await new Promise((r) => setTimeout(r, 20))
	}
}

// An engine with a HOME of its own, listening for paired devices on
// `address`, and the devices paired before it starts (name -> kem pair's
// flags), each as kem pair --json gave it; locked down (kem lock) when asked.
// Stopped with the test.
async function pairedEngine(t, devices, { address = NETWORK, lock = false } = {}) {
	const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kem-companion-paired-'))
	t.after(() => fs.rmSync(home, { recursive: true, force: true }))
	const kem = (...args) => runKem(args, { HOME: home })
	const lan = await kem('lan', 'on', '--address', address)
	assert.equal(lan.status, 0, lan.stdout + lan.stderr)
	const paired = {}
	for (const [name, flags] of Object.entries(devices)) {
		const made = await kem('pair', name, '--json', ...flags)
		assert.equal(made.status, 0, made.stdout + made.stderr)
		paired[name] = made.json
	}
	if (lock) assert.equal((await kem('lock')).status, 0)
	const host = await startDevHost(['--no-panel'], { env: { HOME: home } })
	t.after(async () => {
		if (host.child.exitCode === null) assert.equal(await host.stop(), 0)
	})
	await until(() => host.stderr.includes(`listening for paired devices on ${address}:7892`), 'the network listener')
	return { host, kem, devices: paired }
}

async function companionWith(t, pairing, options = {}) {
	const companion = await CompanionStandIn.start(PAIRED, undefined, { pairing }, options)
	t.after(() => companion.stop())
	return companion
}

// A port on `address` that nothing listens on now.
async function closedPort(address) {
	const server = net.createServer()
	await new Promise((resolve) => server.listen(0, address, resolve))
	const { port } = server.address()
	await new Promise((resolve) => server.close(resolve))
	return port
}

const withKey = (url, key) => url.replace(/:[A-Za-z0-9_-]{43}@/, `:${Buffer.from(key).toString('base64url')}@`)
const withAddress = (url, address) => url.replace(/@[^/]+\//, `@${address}/`)

// Nothing the module told Companion (statuses, log lines) holds the key.
function assertKeyKept(companion, key) {
	const told = JSON.stringify([companion.statuses, companion.logs])
	assert.equal(told.includes(key), false, 'the key was shown')
	assert.equal(told.includes(key.slice(4, 24)), false, 'part of the key was shown')
}

// Connected, told the device and its scopes, and the first vitals in.
const connectedAs = (companion, words) =>
	companion.waitFor(
		() =>
			companion.status() === 'ok' &&
			companion.statuses.at(-1)[1] === words &&
			typeof companion.variables.idle_sec === 'number',
		10000,
		words,
	)

test('with a pairing URL the module works across the network: the status names the device and its scopes, the camera shows and switches', async (t) => {
	const { host, devices } = await pairedEngine(t, { 'Companion desk 2': ['--scopes', 'read,switch'] })
	const desk = devices['Companion desk 2']
	const companion = await companionWith(t, desk.url)
	await connectedAs(companion, 'Connected as Companion desk 2 (read, switch)')
	assert.match(host.stderr, /paired device "Companion desk 2" connected from /)
	host.send('timecode 00:00:12:00') // the Interview section: camera 3
	await companion.waitFor(() => companion.variables.angle === 3, 5000, 'angle 3')
	assert.equal(companion.feedback('camera_on_screen', { angle: 3 }), true)
	await companion.press('camera', { angle: 2 })
	await host.waitForLine('exec\t\tcmd.multicam.choosenocut.camera2')
	await companion.waitFor(() => companion.variables.angle === 2, 5000, 'angle 2, from the tally')
	assert.equal(companion.feedback('camera_on_screen', { angle: 2 }), true)
	assert.equal(companion.feedback('camera_on_screen', { angle: 3 }), false)
	// The device was not given exec: the press fails, naming the scope and where it is decided.
	await assert.rejects(
		companion.press('command', { command: 'Edit:cmd.edit.razor' }),
		/denied: KEM Engine does not grant this connection the "exec" scope \(kem pair --scopes decides\)/,
	)
	assert.equal(
		host.lines.some((l) => l.includes('cmd.edit.razor')),
		false,
	)
	assertKeyKept(companion, desk.key)
})

// A stand-in for the engine on a loopback address: it greets as KEM Engine
// does and answers the device's proof with 32 bytes of chance. `heard` keeps,
// for each connection, its request path and every message the device sent.
async function startImpostor(t) {
	const server = new WebSocketServer({ host: '127.0.0.4', port: 0 })
	await new Promise((resolve) => server.on('listening', resolve))
	const heard = []
	server.on('connection', (ws, request) => {
		const connection = { path: request.url, messages: [] }
		heard.push(connection)
		ws.on('message', (data) => {
			connection.messages.push(Buffer.from(data))
			if (connection.messages.length === 1) ws.send(crypto.randomBytes(32))
		})
		ws.send(Buffer.concat([Buffer.from('kem-pair\x01'), crypto.randomBytes(32)]))
	})
	t.after(
		() =>
			new Promise((resolve) => {
				for (const ws of server.clients) ws.terminate()
				server.close(resolve)
			}),
	)
	return { address: `127.0.0.4:${server.address().port}`, heard }
}

test('each failure is said in its own words with what to do, and never with the key', async (t) => {
	const { devices, kem } = await pairedEngine(t, { Known: [], Gone: [] })
	assert.equal((await kem('unpair', 'Gone')).status, 0)
	const { Known: known, Gone: gone } = devices
	const impostor = await startImpostor(t)
	const closed = await closedPort(NETWORK)
	const pairAgain = /^KEM Engine at 127\.0\.0\.2:7892 refused this device's proof: pair again with kem pair NAME/
	const cases = [
		['a wrong key', withKey(known.url, crypto.randomBytes(32)), 'authentication_failure', pairAgain],
		['a device unpaired since', gone.url, 'authentication_failure', pairAgain],
		[
			'an engine that cannot prove itself',
			withAddress(known.url, impostor.address),
			'authentication_failure',
			/^This is not the engine you paired with: what answers at 127\.0\.0\.4:\d+ could not prove/,
		],
		[
			'nothing listening there',
			withAddress(known.url, `${NETWORK}:${closed}`),
			'connection_failure',
			new RegExp(
				`^Nothing answers at 127\\.0\\.0\\.2:${closed}: is kem lan on set on the editor's computer, and is the address right`,
			),
		],
		[
			'a URL cut short',
			known.url.slice(0, -12),
			'bad_config',
			/^Not a pairing URL: paste it as kem pair printed it, kem:\/\/DEVICE:KEY@HOST:PORT\/$/,
		],
		['no URL', '', 'bad_config', /^No pairing URL: on the editor's computer run kem lan on and kem pair NAME/],
	]
	for (const [what, url, status, words] of cases) {
		const companion = await companionWith(t, url)
		await companion.waitFor(() => companion.status() === status, 8000, `${what}: ${status}`)
		assert.match(companion.statuses.at(-1)[1], words, what)
		assert.equal(companion.feedback('connected'), false, what)
		assertKeyKept(companion, known.key)
		if (status === 'bad_config')
			assert.equal(
				companion.statuses.some(([s]) => s === 'connecting'),
				false,
				`${what}: nothing tried`,
			)
		await companion.stop()
	}
	// On each connection the impostor heard the device's proof, and nothing after it.
	assert.ok(impostor.heard.length >= 1)
	for (const { path: asked, messages } of impostor.heard) {
		assert.equal(asked, '/kem-pair')
		assert.deepEqual(
			messages.map((m) => m.length),
			[1 + known.device.length + 32 + 32],
		)
	}
})

test('a device unpaired while connected says "pair again"; the new pairing URL connects it again', async (t) => {
	const { host, kem, devices } = await pairedEngine(t, { Desk: ['--scopes', 'read,switch,exec'] })
	const companion = await companionWith(t, devices.Desk.url)
	await connectedAs(companion, 'Connected as Desk (read, switch, exec)')
	assert.equal(companion.feedback('connected'), true)
	assert.equal((await kem('unpair', 'Desk')).status, 0)
	await companion.waitFor(
		() => companion.status() === 'authentication_failure',
		8000,
		'the engine refusing the unpaired device',
	)
	assert.match(companion.statuses.at(-1)[1], /refused this device's proof: pair again with kem pair NAME/)
	assert.equal(companion.feedback('connected'), false)
	await assert.rejects(companion.press('camera', { angle: 2 }), /not connected/)
	// Said once while the client keeps trying.
	await new Promise((r) => setTimeout(r, 2500))
	assert.equal(companion.statuses.filter(([s]) => s === 'authentication_failure').length, 1)

	const again = await kem('pair', 'Desk', '--scopes', 'read,switch', '--json')
	assert.equal(again.status, 0)
	await companion.configure(PAIRED, { pairing: again.json.url })
	await connectedAs(companion, 'Connected as Desk (read, switch)')
	await companion.press('camera', { angle: 4 })
	await host.waitForLine('exec\t\tcmd.multicam.choosenocut.camera4')
	assertKeyKept(companion, devices.Desk.key)
	assertKeyKept(companion, again.json.key)
})

test('a saved lock-down token is removed by the upgrade script and never used; the status says to pair with --local', async (t) => {
	const TOKEN = 'Zm9vYmFyLWxvY2stZG93bi10b2tlbi1vZi1vbGQ'
	const cases = [
		[
			'in the secrets',
			{ config: { host: '127.0.0.1', port: '7890' }, secrets: { token: TOKEN } },
			{ config: { host: '127.0.0.1', port: '7890', where: 'paired', token_removed: true }, secrets: {} },
		],
		[
			'in the plain settings, as before secrets',
			{ config: { host: '127.0.0.1', port: '7890', token: TOKEN }, secrets: undefined },
			{ config: { host: '127.0.0.1', port: '7890', where: 'paired', token_removed: true }, secrets: undefined },
		],
		[
			'an empty token field',
			{ config: { host: '127.0.0.1', port: '7890' }, secrets: { token: ' ' } },
			{ config: { host: '127.0.0.1', port: '7890' }, secrets: {} },
		],
		[
			'no token',
			{ config: { host: '127.0.0.1', port: '7890' }, secrets: {} },
			{ config: { host: '127.0.0.1', port: '7890' }, secrets: {} },
		],
	]
	const { host, devices } = await pairedEngine(t, { 'Companion service': ['--local', '--scopes', 'read,switch'] })
	for (const [what, saved, upgraded] of cases) {
		const companion = await CompanionStandIn.startSaved(saved)
		t.after(() => companion.stop())
		assert.deepEqual(companion.saved, upgraded, what)
		if (upgraded.config.where === 'paired') {
			assert.deepEqual(companion.statuses, [['bad_config', TOKEN_GONE]], what)
			assert.match(TOKEN_GONE, /kem pair NAME --local and paste the pairing URL/)
		} else {
			// Without a token to carry over, this computer as before.
			await companion.waitFor(() => companion.status() === 'ok', 8000, `${what}: ok`)
			assert.equal(companion.statuses.at(-1)[1], null, what)
		}
		assert.equal(JSON.stringify([companion.saved, companion.statuses, companion.logs]).includes(TOKEN), false, what)
	}
	assert.equal(host.stderr.includes(TOKEN), false)
	// The user pastes the --local pairing URL: connected on 127.0.0.1:7890 as the device.
	const service = devices['Companion service']
	assert.match(service.url, /@127\.0\.0\.1:7890\/$/)
	const carried = await CompanionStandIn.startSaved(cases[0][1])
	t.after(() => carried.stop())
	await carried.configure(carried.saved.config, { ...carried.saved.secrets, pairing: service.url })
	await connectedAs(carried, 'Connected as Companion service (read, switch)')
	// An upgrade of actions or feedbacks alone (no config) changes nothing.
	const { tokenToPairing } = await import('../src/upgrades.js')
	assert.deepEqual(tokenToPairing({}, { config: null, secrets: null, actions: [], feedbacks: [] }), {
		updatedConfig: null,
		updatedSecrets: null,
		updatedActions: [],
		updatedFeedbacks: [],
	})
})

test(
	'a Companion running as another account: under lock-down "this computer" is refused with what to do, and its --local pairing URL gets in',
	{
		skip: process.getuid?.() !== 0 && 'needs root, to run the module as nobody',
	},
	async (t) => {
		const { host, devices } = await pairedEngine(
			t,
			{ 'Companion service': ['--local', '--scopes', 'read,switch'] },
			{ lock: true },
		)
		const asNobody = (config, secrets) =>
			new Promise((resolve) => {
				const child = spawn(
					process.execPath,
					[path.join(here, 'as-account.mjs'), JSON.stringify(config), JSON.stringify(secrets)],
					{
						uid: 65534,
						gid: 65534,
						cwd: os.tmpdir(),
						env: { PATH: process.env.PATH },
					},
				)
				let out = ''
				let err = ''
				child.stdout.on('data', (d) => (out += d))
				child.stderr.on('data', (d) => (err += d))
				child.on('close', () => {
					try {
						resolve(JSON.parse(out.trim().split('\n').at(-1)))
					} catch {
						resolve({ out, err })
					}
				})
			})
		const refused = await asNobody({ host: '127.0.0.1', port: '7890' }, {})
		assert.deepEqual(refused.statuses?.at(-1)?.[0], 'authentication_failure', JSON.stringify(refused))
		assert.match(
			refused.statuses.at(-1)[1],
			/^KEM Engine at ws:\/\/127\.0\.0\.1:7890\/ refused this program: under lock-down .* kem pair NAME --local/,
		)
		const service = await asNobody(PAIRED, { pairing: devices['Companion service'].url })
		assert.deepEqual(
			service.statuses?.at(-1),
			['ok', 'Connected as Companion service (read, switch)'],
			JSON.stringify(service),
		)
		assert.equal(service.pressed, 'done')
		await host.waitForLine('exec\t\tcmd.multicam.choosenocut.camera6')
	},
)

// --- one Companion, two engines --------------------------------------------------

const canMakeNamespaces =
	process.getuid?.() === 0 && spawnSync('ip', ['netns', 'list'], { stdio: 'ignore' }).status === 0

function ip(...args) {
	const run = spawnSync('ip', args, { encoding: 'utf8' })
	if (run.status !== 0) throw new Error(`ip ${args.join(' ')}: ${run.stderr}`)
	return run.stdout
}

// Two /24 networks 10.77.N.0 that no interface of this computer uses now.
function freeNetworks(count) {
	const used = ip('-4', '-o', 'addr') + ip('-4', 'route')
	const free = []
	for (let n = 1 + crypto.randomInt(200); free.length < count; n = (n % 250) + 1) {
		if (!used.includes(`10.77.${n}.`)) free.push(n)
	}
	return free
}

// The development host in network namespace `ns` with its own HOME: its
// loopback listener is that namespace's 127.0.0.1:7890, so several run at once.
async function startDevHostIn(ns, home) {
	const child = spawn(
		'ip',
		[
			'netns',
			'exec',
			ns,
			'env',
			`HOME=${home}`,
			devhostPath,
			'--project',
			path.join(sourceDir, 'examples/demo-project.json'),
			'--no-panel',
		],
		{ stdio: ['pipe', 'pipe', 'pipe'] },
	)
	const host = { child, lines: [], stderr: '' }
	readline.createInterface({ input: child.stdout }).on('line', (line) => host.lines.push(line))
	child.stderr.on('data', (d) => (host.stderr += d))
	host.send = (line) => child.stdin.write(`${line}\n`)
	host.waitForLine = (line, ms = 5000) => until(() => host.lines.includes(line), line, ms)
	host.stop = () =>
		new Promise((resolve) => {
			if (child.exitCode !== null) return resolve(child.exitCode)
			child.on('exit', (code) => resolve(code))
			host.send('quit')
			setTimeout(() => child.kill('SIGKILL'), 5000).unref()
		})
	await until(() => host.lines.includes('ready listening'), `the development host in ${ns}`, 15000)
	return host
}

test(
	'one Companion, two engines on two computers: each connection shows its own engine, and a switch on one never shows on the other',
	{
		skip: !canMakeNamespaces && 'needs root and ip netns, to give each engine a network namespace of its own',
	},
	async (t) => {
		const run = crypto.randomBytes(3).toString('hex')
		const engines = freeNetworks(2).map((n, i) => ({
			ns: `kem-companion-${run}-${i}`,
			outside: `kv${run}${i}`,
			inside: `kn${run}${i}`,
			address: `10.77.${n}.2`,
			gateway: `10.77.${n}.1`,
			home: fs.mkdtempSync(path.join(os.tmpdir(), 'kem-companion-netns-')),
		}))
		// Registered first: whatever fails below, the namespaces (and the links in
		// them), the hosts and the HOMEs go.
		t.after(async () => {
			for (const engine of engines) {
				if (engine.host) await engine.host.stop()
				spawnSync('ip', ['netns', 'del', engine.ns], { stdio: 'ignore' })
				spawnSync('ip', ['link', 'del', engine.outside], { stdio: 'ignore' })
				fs.rmSync(engine.home, { recursive: true, force: true })
			}
			const left = ip('netns', 'list')
			assert.equal(
				engines.some((e) => left.includes(e.ns)),
				false,
				'a namespace was left',
			)
		})
		for (const [i, engine] of engines.entries()) {
			ip('netns', 'add', engine.ns)
			ip('link', 'add', engine.outside, 'type', 'veth', 'peer', 'name', engine.inside, 'netns', engine.ns)
			ip('addr', 'add', `${engine.gateway}/24`, 'dev', engine.outside)
			ip('link', 'set', engine.outside, 'up')
			ip('-n', engine.ns, 'addr', 'add', `${engine.address}/24`, 'dev', engine.inside)
			ip('-n', engine.ns, 'link', 'set', engine.inside, 'up')
			ip('-n', engine.ns, 'link', 'set', 'lo', 'up')
			const kem = (...args) => runKem(args, { HOME: engine.home })
			assert.equal((await kem('lan', 'on', '--address', engine.address)).status, 0)
			const paired = await kem('pair', `Desk ${'AB'[i]}`, '--scopes', 'read,switch', '--json')
			assert.equal(paired.status, 0, paired.stderr)
			assert.match(paired.json.url, new RegExp(`@${engine.address.replace(/\./g, '\\.')}:7892/$`))
			engine.url = paired.json.url
			engine.host = await startDevHostIn(engine.ns, engine.home)
			await until(
				() => engine.host.stderr.includes(`listening for paired devices on ${engine.address}:7892`),
				`${engine.ns}'s network listener`,
			)
		}
		const [a, b] = engines
		a.companion = await companionWith(t, a.url, { label: 'desk_a' })
		b.companion = await companionWith(t, b.url, { label: 'desk_b' })
		await connectedAs(a.companion, 'Connected as Desk A (read, switch)')
		await connectedAs(b.companion, 'Connected as Desk B (read, switch)')
		// Each connection's presets name its own variables.
		assert.equal(a.companion.presets.presets.timecode.style.text, '$(desk_a:timecode)')
		assert.equal(b.companion.presets.presets.timecode.style.text, '$(desk_b:timecode)')

		a.host.send('timecode 00:00:12:00') // camera 3 on A
		b.host.send('timecode 00:00:02:00') // camera 1 on B
		await a.companion.waitFor(() => a.companion.variables.angle === 3, 5000, 'A: camera 3')
		await b.companion.waitFor(() => b.companion.variables.angle === 1, 5000, 'B: camera 1')
		b.host.send('play on')
		await b.companion.waitFor(() => b.companion.variables.playing === true, 5000, 'B playing')

		const bSeen = b.companion.variableLog.length
		await a.companion.press('camera', { angle: 2 })
		await a.host.waitForLine('exec\t\tcmd.multicam.choosenocut.camera2')
		await a.companion.waitFor(() => a.companion.variables.angle === 2, 5000, 'A: camera 2')
		await b.companion.press('camera', { angle: 4 })
		await b.host.waitForLine('exec\t\tcmd.multicam.choosenocut.camera4')
		await b.companion.waitFor(() => b.companion.variables.angle === 4, 5000, 'B: camera 4')
		await new Promise((r) => setTimeout(r, 500))
		// Neither switch reached the other engine, nor the other connection's buttons.
		assert.equal(
			a.host.lines.some((l) => l.includes('camera4')),
			false,
		)
		assert.equal(
			b.host.lines.some((l) => l.includes('camera2')),
			false,
		)
		assert.deepEqual(
			b.companion.variableLog
				.slice(bSeen)
				.filter(([, values]) => 'angle' in values)
				.map(([, values]) => values.angle),
			[4],
		)
		assert.equal(a.companion.variables.angle, 2)
		assert.equal(a.companion.feedback('camera_on_screen', { angle: 2 }), true)
		assert.equal(a.companion.feedback('camera_on_screen', { angle: 4 }), false)
		assert.equal(b.companion.feedback('camera_on_screen', { angle: 4 }), true)
		assert.equal(b.companion.feedback('camera_on_screen', { angle: 2 }), false)
		assert.equal(b.companion.feedback('transport', { flag: 'playing' }), true)
		assert.equal(a.companion.feedback('transport', { flag: 'playing' }), false)
	},
)

// --- a link that goes silent ------------------------------------------------------

test("after 10 s of black hole on the link, the module shows the camera switched meanwhile within a second of the link's return", async (t) => {
	const { host, devices } = await pairedEngine(t, { Desk: ['--scopes', 'read,switch'] })
	const link = await startLink('127.0.0.3', { host: NETWORK, port: 7892 })
	t.after(() => link.close())
	const companion = await companionWith(t, withAddress(devices.Desk.url, link.address))
	await connectedAs(companion, 'Connected as Desk (read, switch)')
	host.send('timecode 00:00:12:00')
	await companion.waitFor(() => companion.variables.angle === 3, 5000, 'angle 3')

	const hole = link.hole(10000)
	// Meanwhile another client on the editor's computer switches the camera.
	await new Promise((r) => setTimeout(r, 1000))
	const panel = new WebSocket('ws://127.0.0.1:7890/')
	await new Promise((resolve, reject) => {
		panel.once('open', resolve)
		panel.once('error', reject)
	})
	const switched = await new Promise((resolve) => {
		panel.once('message', (m) => resolve(String(m)))
		panel.send('multicam.angle:5')
	})
	panel.close()
	assert.equal(switched, 'multicam.angle.ok:5')
	// The link carries nothing: the module notices it is gone within the hole.
	await companion.waitFor(() => companion.variables.connected === false, 8000, 'the dead link noticed')
	const back = await hole
	await companion.waitFor(
		() => companion.variables.angle === 5 && companion.status() === 'ok',
		5000,
		'camera 5 after the return',
	)
	const took = Date.now() - back
	t.diagnostic(`camera 5 shown ${took} ms after the link came back`)
	assert.ok(took <= 1000, `camera 5 shown ${took} ms after the link came back`)
	assert.equal(companion.feedback('camera_on_screen', { angle: 5 }), true)
})
