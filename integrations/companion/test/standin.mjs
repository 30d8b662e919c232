// A stand-in for Companion, on the host interface the module base offers
// (@companion-module/base/host-api): it runs the module's upgrade scripts on a
// saved config, creates the module with a recording InstanceContext, gives it
// a config, runs its actions and asks its feedbacks as Companion would, and
// keeps everything the module told it.
//
// It does not model Companion's process per connection: several stand-ins
// in one process share the module base's logger (global.COMPANION_LOGGER),
// whose lines go to the stand-in started last. Everything else (status,
// variables, definitions, feedback checks) goes through each one's own context.
import KemEngineInstance, { UpgradeScripts } from '../src/main.js'

export class CompanionStandIn {
	constructor(label = 'kem') {
		this.label = label
		this.statuses = [] // [status, message], every update in order
		this.variables = {}
		this.variableLog = [] // [time, values] of every setVariableValues
		this.logs = [] // [level, message] of every line the module logged
		this.variableDefinitions = null
		this.actions = null
		this.feedbacks = null
		this.presets = null
		this.checked = [] // feedback ids Companion was asked to check again
		this.waiters = new Set()
	}

	context() {
		const changed = () => {
			for (const w of this.waiters) w()
		}
		return {
			_isInstanceContext: true,
			id: `kem-engine-test-${this.label}`,
			label: this.label,
			upgradeScripts: this.upgradeScripts ?? UpgradeScripts,
			saveConfig: () => {},
			updateStatus: (status, message) => {
				this.statuses.push([status, message])
				changed()
			},
			oscSend: () => {},
			recordAction: () => {},
			setActionDefinitions: (actions) => {
				this.actions = actions
				changed()
			},
			subscribeActions: () => {},
			unsubscribeActions: () => {},
			setFeedbackDefinitions: (feedbacks) => {
				this.feedbacks = feedbacks
				changed()
			},
			unsubscribeFeedbacks: () => {},
			checkFeedbacks: (ids) => {
				this.checked.push(...ids)
				changed()
			},
			checkAllFeedbacks: () => {
				this.checked.push('*')
				changed()
			},
			checkFeedbacksById: () => {},
			setPresetDefinitions: (structure, presets) => {
				this.presets = { structure, presets }
				changed()
			},
			setVariableDefinitions: (definitions) => {
				this.variableDefinitions = definitions
				changed()
			},
			setVariableValues: (values) => {
				this.variableLog.push([Date.now(), values])
				Object.assign(this.variables, values)
				changed()
			},
			getVariableValue: (id) => this.variables[id],
			sharedUdpSocketHandlers: new Map(),
			sharedUdpSocketJoin: async () => {
				throw new Error('no UDP here')
			},
			sharedUdpSocketLeave: async () => {},
			sharedUdpSocketSend: async () => {},
		}
	}

	// module: the module's exports ({ default, UpgradeScripts }); the sources by default.
	// label: the connection's name in Companion (variables are $(label:id)).
	static async start(
		config,
		module = { default: KemEngineInstance, UpgradeScripts },
		secrets = undefined,
		{ label = 'kem' } = {},
	) {
		const standIn = new CompanionStandIn(label)
		// The module's log lines, as Companion's logger takes them (the latest stand-in's).
		global.COMPANION_LOGGER = (_source, level, message) => standIn.logs.push([level, message])
		standIn.upgradeScripts = module.UpgradeScripts
		standIn.instance = new module.default(standIn.context())
		await standIn.instance.init(config, true, secrets)
		return standIn
	}

	// A connection saved by an earlier version of the module: as Companion
	// does, the upgrade scripts after the last one it ran (upgradeIndex) get
	// its config and secrets in turn, and the module starts with what they
	// made. `saved` holds that result.
	static async startSaved(
		{ config, secrets, upgradeIndex = -1 },
		module = { default: KemEngineInstance, UpgradeScripts },
	) {
		for (const script of module.UpgradeScripts.slice(upgradeIndex + 1)) {
			const result = script(
				{ currentConfig: Object.freeze({ ...config }) },
				{ config, secrets, actions: [], feedbacks: [] },
			)
			if (result.updatedConfig) config = result.updatedConfig
			if (result.updatedSecrets) secrets = result.updatedSecrets
		}
		const standIn = await CompanionStandIn.start(config, module, secrets)
		standIn.saved = { config, secrets }
		return standIn
	}

	async configure(config, secrets = undefined) {
		await this.instance.configUpdated(config, secrets)
	}

	async stop() {
		await this.instance.destroy()
	}

	status() {
		return this.statuses.at(-1)?.[0]
	}

	// Runs an action as a button press does (options already resolved).
	async press(actionId, options) {
		const definition = this.actions[actionId]
		await definition.callback(
			{ id: 'a1', controlId: 'bank:1', actionId, options, surfaceId: undefined },
			{
				setCustomVariableValue: () => {},
			},
		)
	}

	feedback(feedbackId, options = {}) {
		return this.feedbacks[feedbackId].callback(
			{
				type: 'boolean',
				id: 'f1',
				controlId: 'bank:1',
				feedbackId,
				options,
				previousOptions: null,
			},
			{},
		)
	}

	// Resolves once check() holds, within ms.
	waitFor(check, ms = 5000, what = 'a change') {
		return new Promise((resolve, reject) => {
			const test = () => {
				let value
				try {
					value = check()
				} catch {
					value = false
				}
				if (!value) return false
				this.waiters.delete(test)
				clearTimeout(timer)
				resolve(value)
				return true
			}
			const timer = setTimeout(() => {
				this.waiters.delete(test)
				reject(
					new Error(
						`no ${what} within ${ms} ms; status ${JSON.stringify(this.statuses.slice(-3))}, variables ${JSON.stringify(this.variables)}`,
					),
				)
			}, ms)
			if (!test()) this.waiters.add(test)
		})
	}
}
