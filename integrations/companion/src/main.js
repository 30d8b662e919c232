// KEM Engine as a Companion connection: one kem-client connection to the
// engine (on this computer, or paired with a pairing URL), subscribed to
// vitals, the camera on screen, the timecode and the meters; actions switch
// the camera and run host commands, feedbacks and variables show the state.
// Everything is per instance: several connections, each to another engine,
// share nothing.
import { InstanceBase, InstanceStatus } from '@companion-module/base'
import { KemClient, SURFACE_OPTIONS } from 'kem-engine-client'
// The ws package, as the Stream Deck plug-in uses: unlike Node's own
// WebSocket it tells kem-client why an upgrade was refused (an HTTP 403 under
// lock-down: a program of another account, which must pair), and ends a
// connection to an engine that cannot prove itself without a close frame.
import WebSocket from 'ws'
import { actionDefinitions } from './actions.js'
import { configFields, engineTarget } from './config.js'
import { TRANSPORT_FLAGS, feedbackDefinitions } from './feedbacks.js'
import { Latest } from './latest.js'
import { meterValues, meterVariableDefinitions } from './meters.js'
import { presetDefinitions } from './presets.js'
import { variableDefinitions, vitalsValues } from './variables.js'
import { connectedWords, failureWords } from './words.js'

export { UpgradeScripts } from './upgrades.js'

const EVENT_FLAG = { play: 'playing', pause: 'paused', record: 'recording', rewind: 'rewind', ffwd: 'ffwd' }
// The timecode comes once a frame and the meters about 30 times a second while
// the host plays; their variables change at most this often (HELP.md says why).
const LIVE_REFRESH_MS = 100
// The status of each reason a connection attempt fails (kem-client's words);
// any other is a connection failure.
const FAILURE_STATUS = {
	'engine-proof': InstanceStatus.AuthenticationFailure,
	'pairing-refused': InstanceStatus.AuthenticationFailure,
	'origin-refused': InstanceStatus.AuthenticationFailure,
	'not-supported': InstanceStatus.BadConfig,
}

export default class KemEngineInstance extends InstanceBase {
	constructor(internal) {
		super(internal)
		this.kem = null
		this.target = null // where the current client connects (engineTarget; null: no usable config)
		this.commands = []
		this.state = {
			connected: false,
			angle: 0,
			flags: Object.fromEntries(TRANSPORT_FLAGS.map((f) => [f, false])),
			meters: null, // the latest meters shown
		}
		this.lastStatus = null
		this.statusMessage = null // what the status says now (why it is not connected)
		this.timecodePushed = false // the engine pushes the timecode (else the vitals' copy is used)
		this.timecode = new Latest(LIVE_REFRESH_MS, (timecode) => this.setVariableValues({ timecode }))
		this.meterChannels = 0
		this.meters = new Latest(LIVE_REFRESH_MS, (meters) => this.showMeters(meters))
	}

	async init(config, _isFirstInit, secrets) {
		this.publishVariableDefinitions()
		this.setFeedbackDefinitions(feedbackDefinitions(this))
		this.publishCommands([])
		this.connect(config, secrets)
	}

	// Saved settings that lead to the same address change nothing: the
	// connection, its subscriptions and the tally stay as they are.
	// (A pairing URL with a new key is another address.)
	async configUpdated(config, secrets) {
		const target = engineTarget(config, secrets)
		if (!target.error && target.url === this.target?.url && this.kem) return
		this.connect(config, secrets)
	}

	async destroy() {
		this.disconnect()
	}

	getConfigFields() {
		return configFields()
	}

	// The status, said once per change (the log is not flooded while the
	// client retries with its back-off).
	status(status, message = null) {
		const key = `${status}|${message}`
		if (key === this.lastStatus) return
		this.lastStatus = key
		this.statusMessage = status === InstanceStatus.Connecting ? `connecting to ${message}` : message
		this.updateStatus(status, message)
		if (status !== InstanceStatus.Ok || message)
			this.log(status === InstanceStatus.BadConfig ? 'error' : 'info', `${status}: ${message ?? ''}`)
	}

	disconnect() {
		const kem = this.kem
		this.kem = null // first: the closing client's own 'closed' is not a failure
		this.target = null
		if (kem) kem.close()
		this.timecode.stop()
		this.meters.stop()
		this.timecodePushed = false
		this.setConnected(false)
	}

	connect(config, secrets) {
		this.disconnect()
		const target = engineTarget(config, secrets)
		if (target.error) {
			this.status(InstanceStatus.BadConfig, target.error)
			return
		}
		this.target = target
		this.status(InstanceStatus.Connecting, target.address)
		const kem = new KemClient(target.url, { WebSocket, ...SURFACE_OPTIONS })
		this.kem = kem
		kem.on('state', (state) => {
			if (kem !== this.kem) return
			if (state === 'connecting') this.watchAttempt(kem)
			if (state === 'open') {
				this.setConnected(true)
				this.status(InstanceStatus.Ok, target.paired ? connectedWords(kem.device, kem.scopes) : null)
				this.onOpen(kem).catch((err) => {
					if (kem === this.kem) this.log('warn', `after connecting: ${err.message ?? err}`)
				})
			} else if (state === 'reconnecting' || state === 'closed') {
				// A connection that was up and went: nothing answers now. A failed
				// attempt says why itself (watchAttempt), after this.
				if (this.state.connected) this.status(InstanceStatus.ConnectionFailure, this.failureWords('unreachable'))
				this.setConnected(false)
			}
		})
		kem.subscribe(
			(vitals) => this.onVitals(kem, vitals),
			(event) => this.onEvent(kem, event),
		)
		kem.subscribeAngle((angle) => {
			if (kem !== this.kem) return
			this.state.angle = angle
			this.setVariableValues({ angle })
			this.checkFeedbacks('camera_on_screen')
		})
		kem.subscribeTimecode(({ timecode }) => {
			if (kem !== this.kem) return
			this.timecodePushed = true
			this.timecode.set(timecode)
		})
		kem.subscribeMeters((meters) => {
			if (kem === this.kem) this.meters.set(meters)
		})
		this.watchAttempt(kem) // starts it; the client keeps trying in the background
	}

	// One attempt's outcome: kem-client settles connect()'s promise with the
	// attempt under way (or starts one), and rejects it with the reason that
	// attempt failed (the engine refused the proof, another engine answered,
	// nothing did, or this Node.js cannot pair).
	watchAttempt(kem) {
		kem.connect().catch((err) => {
			if (kem !== this.kem) return
			const reason = err.reason ?? 'unreachable'
			this.status(FAILURE_STATUS[reason] ?? InstanceStatus.ConnectionFailure, this.failureWords(reason))
		})
	}

	failureWords(reason) {
		return failureWords(reason, this.target.address, this.target.paired)
	}

	setConnected(connected) {
		if (connected === this.state.connected) return
		this.state.connected = connected
		if (!connected) this.state.angle = 0
		this.setVariableValues({ connected, ...(connected ? {} : { angle: 0 }) })
		this.checkFeedbacks('connected', 'camera_on_screen', 'transport', 'meter')
	}

	// Once connected: the version, the sequence's format, and the host's
	// commands. A request cut short because this module replaced the
	// connection is no failure and is not logged.
	async onOpen(kem) {
		const report = (what, err) => {
			if (kem === this.kem) this.log('info', `${what} (${err.reason ?? err.message})`)
		}
		const version = await kem.getVersion()
		if (kem !== this.kem) return
		this.setVariableValues({ version })
		try {
			const sequence = await kem.getSequence()
			if (kem === this.kem)
				this.setVariableValues({ fps: sequence.fps, width: sequence.width, height: sequence.height })
		} catch (err) {
			report('no sequence to describe', err)
		}
		try {
			const commands = await kem.listCommands()
			if (kem === this.kem) this.publishCommands(commands)
		} catch (err) {
			report('the host lists no commands', err)
		}
	}

	publishVariableDefinitions() {
		this.setVariableDefinitions({ ...variableDefinitions(), ...meterVariableDefinitions(this.meterChannels) })
	}

	publishCommands(commands) {
		this.commands = commands
		this.setActionDefinitions(actionDefinitions(this, commands))
		const { structure, presets } = presetDefinitions(this.label, commands)
		this.setPresetDefinitions(structure, presets)
	}

	// The meter variables, defined for as many channels as the host has reported.
	showMeters(meters) {
		if (meters.peakDb.length > this.meterChannels) {
			this.meterChannels = meters.peakDb.length
			this.publishVariableDefinitions()
		}
		this.state.meters = meters
		this.setVariableValues(meterValues(meters))
		this.checkFeedbacks('meter')
	}

	onVitals(kem, vitals) {
		if (kem !== this.kem) return
		for (const flag of TRANSPORT_FLAGS) if (typeof vitals[flag] === 'boolean') this.state.flags[flag] = vitals[flag]
		const values = vitalsValues(vitals)
		if (this.timecodePushed) delete values.timecode
		this.setVariableValues(values)
		this.checkFeedbacks('transport')
	}

	onEvent(kem, event) {
		if (kem !== this.kem || event.kind !== 'transport') return
		const flag = EVENT_FLAG[event.type]
		if (flag) this.state.flags[flag] = Boolean(event.on)
		if ((event.type === 'stop' || event.type === 'pause') && event.on) this.state.flags.playing = false
		this.setVariableValues({
			playing: this.state.flags.playing,
			paused: this.state.flags.paused,
			recording: this.state.flags.recording,
		})
		this.checkFeedbacks('transport')
	}

	// One request for an action. Offline, it is dropped (never queued) and
	// the action fails; an error reply fails it too, so Companion counts the
	// press as failed. No reply in time is a warning only: the request went
	// out and the host may still run it.
	// scope: what the press needs of the engine ("switch", "exec"), named in
	// the log when the engine denies it.
	async run(what, request, scope) {
		const kem = this.kem
		if (!kem || !this.state.connected) {
			const why = this.statusMessage ? `: ${this.statusMessage}` : ''
			this.log('warn', `${what}: not connected to KEM Engine; dropped${why}`)
			throw new Error(`${what}: not connected to KEM Engine`)
		}
		try {
			await request(kem)
		} catch (err) {
			const reason = err.reason ?? err.message ?? String(err)
			if (reason === 'timeout') {
				this.log('warn', `${what}: no reply within ${SURFACE_OPTIONS.timeoutMs} ms; the host may still run it`)
				return
			}
			if (reason === 'denied') {
				const decides = this.target?.paired ? 'kem pair --scopes decides' : 'origins.txt decides'
				const why = `${what}: denied: KEM Engine does not grant this connection the "${scope}" scope (${decides})`
				this.log('error', why)
				throw new Error(why, { cause: err })
			}
			this.log('error', `${what}: ${reason}`)
			throw new Error(`${what}: ${reason}`, { cause: err })
		}
	}
}
