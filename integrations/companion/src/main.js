// KEM Engine as a Companion connection: one kem-client connection to the
// engine, subscribed to vitals, the camera on screen and the timecode;
// actions switch the camera and run host commands, feedbacks and variables
// show the state.
import { InstanceBase, InstanceStatus } from '@companion-module/base'
import { KemClient } from 'kem-engine-client'
import { actionDefinitions } from './actions.js'
import { configFields, engineUrl } from './config.js'
import { TRANSPORT_FLAGS, feedbackDefinitions } from './feedbacks.js'
import { presetDefinitions } from './presets.js'
import { variableDefinitions, vitalsValues } from './variables.js'
import { Latest } from './latest.js'

export { UpgradeScripts } from './upgrades.js'

const EVENT_FLAG = { play: 'playing', pause: 'paused', record: 'recording', rewind: 'rewind', ffwd: 'ffwd' }
// A request with no reply within this is given up (the host may still run it).
const REQUEST_TIMEOUT_MS = 3000
// The timecode comes once a frame while the host plays; the variable changes
// at most this often (HELP.md says why).
const TIMECODE_REFRESH_MS = 100

export default class KemEngineInstance extends InstanceBase {
	constructor(internal) {
		super(internal)
		this.kem = null
		this.commands = []
		this.state = { connected: false, angle: 0, flags: Object.fromEntries(TRANSPORT_FLAGS.map((f) => [f, false])) }
		this.lastStatus = null
		this.timecodePushed = false  // the engine pushes the timecode (else the vitals' copy is used)
		this.timecode = new Latest(TIMECODE_REFRESH_MS, (timecode) => this.setVariableValues({ timecode }))
	}

	async init(config) {
		this.setVariableDefinitions(variableDefinitions())
		this.setFeedbackDefinitions(feedbackDefinitions(this))
		this.publishCommands([])
		this.connect(config)
	}

	async configUpdated(config) {
		this.connect(config)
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
		this.updateStatus(status, message)
		if (status !== InstanceStatus.Ok) this.log(status === InstanceStatus.BadConfig ? 'error' : 'info', `${status}: ${message ?? ''}`)
	}

	disconnect() {
		const kem = this.kem
		this.kem = null  // first: the closing client's own 'closed' is not a failure
		if (kem) kem.close()
		this.timecode.stop()
		this.timecodePushed = false
		this.setConnected(false)
	}

	connect(config) {
		this.disconnect()
		const { url, error } = engineUrl(config)
		if (error) {
			this.status(InstanceStatus.BadConfig, error)
			return
		}
		this.status(InstanceStatus.Connecting, url)
		const kem = new KemClient(url, { timeoutMs: REQUEST_TIMEOUT_MS, maxBackoffMs: 5000 })
		this.kem = kem
		kem.on('state', (state) => {
			if (kem !== this.kem) return
			if (state === 'open') {
				this.setConnected(true)
				this.status(InstanceStatus.Ok)
				this.onOpen(kem).catch((err) => this.log('warn', `after connecting: ${err.message ?? err}`))
			} else if (state === 'reconnecting' || state === 'closed') {
				this.setConnected(false)
				this.status(InstanceStatus.ConnectionFailure, `KEM Engine does not answer at ${url}; retrying`)
			}
		})
		kem.subscribe((vitals) => this.onVitals(kem, vitals), (event) => this.onEvent(kem, event))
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
		kem.connect().catch(() => {})  // keeps trying in the background
	}

	setConnected(connected) {
		if (connected === this.state.connected) return
		this.state.connected = connected
		if (!connected) this.state.angle = 0
		this.setVariableValues({ connected, ...(connected ? {} : { angle: 0 }) })
		this.checkFeedbacks('connected', 'camera_on_screen', 'transport')
	}

	// Once connected: the version, the sequence's format, and the host's commands.
	async onOpen(kem) {
		const version = await kem.getVersion()
		this.setVariableValues({ version })
		try {
			const sequence = await kem.getSequence()
			this.setVariableValues({ fps: sequence.fps, width: sequence.width, height: sequence.height })
		} catch (err) {
			this.log('info', `no sequence to describe (${err.reason ?? err.message})`)
		}
		try {
			this.publishCommands(await kem.listCommands())
		} catch (err) {
			this.log('info', `the host lists no commands (${err.reason ?? err.message})`)
		}
	}

	publishCommands(commands) {
		this.commands = commands
		this.setActionDefinitions(actionDefinitions(this, commands))
		const { structure, presets } = presetDefinitions(this.label, commands)
		this.setPresetDefinitions(structure, presets)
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
		this.setVariableValues({ playing: this.state.flags.playing, paused: this.state.flags.paused, recording: this.state.flags.recording })
		this.checkFeedbacks('transport')
	}

	// One request for an action: dropped (and logged) while offline, never
	// queued; an error reply or no reply is logged with its reason.
	async run(what, request) {
		const kem = this.kem
		if (!kem || !this.state.connected) {
			this.log('warn', `${what}: not connected to KEM Engine; dropped`)
			return
		}
		try {
			await request(kem)
		} catch (err) {
			this.log('error', `${what}: ${err.reason ?? err.message ?? err}`)
		}
	}
}
