// The connection's settings: KEM Engine on this computer (host and port), or
// a paired engine (a pairing URL, kept in Companion's secrets). Validated here
// so the status can say "bad config" with the reason instead of trying forever.
import { Regex } from '@companion-module/base'
import { parsePairingUrl } from 'kem-engine-client'
import { PAIRING_URL_FORM, failureWords } from './words.js'

export const DEFAULT_HOST = '127.0.0.1'
export const DEFAULT_PORT = 7890

// config.where: 'local' (this computer, as before pairing existed) or 'paired'.
export const WHERE_LOCAL = 'local'
export const WHERE_PAIRED = 'paired'

// What a connection that had a lock-down token (removed by the upgrade
// script) is told until it is given a pairing URL or set to this computer.
export const TOKEN_GONE =
	'KEM Engine no longer accepts the lock-down token this connection had (the upgrade removed it from the ' +
	"settings; it is never sent). On the editor's computer run kem pair NAME --local and paste the pairing URL it " +
	"prints into Pairing URL; or choose This computer if Companion runs as the editor's own user."

// What the secret field shows as valid while typing (the module checks it again, fully).
const PAIRING_URL_REGEX = '/^\\s*kem:\\/\\/[A-Za-z0-9-]{1,64}:[A-Za-z0-9_-]{43}@[^/@\\s]+:\\d{1,5}\\/?\\s*$/i'

const paired = `$(options:where) == '${WHERE_PAIRED}'`
const local = `$(options:where) != '${WHERE_PAIRED}'`

export function configFields() {
	return [
		{
			type: 'static-text',
			id: 'info',
			width: 12,
			label: 'KEM Engine',
			value:
				'KEM Engine runs inside the editing host. On this computer it listens on 127.0.0.1:7890; another ' +
				'computer, or a Companion running as another account on this one, connects with a pairing URL.',
		},
		{
			type: 'dropdown',
			id: 'where',
			label: 'Connect to',
			width: 12,
			default: WHERE_LOCAL,
			choices: [
				{ id: WHERE_LOCAL, label: "This computer (Companion runs as the editor's user)" },
				{ id: WHERE_PAIRED, label: 'A pairing URL (another computer, or another account on this one)' },
			],
		},
		{
			type: 'textinput',
			id: 'host',
			label: 'Engine host',
			width: 8,
			default: DEFAULT_HOST,
			regex: Regex.HOSTNAME,
			isVisibleExpression: local,
		},
		{
			type: 'textinput',
			id: 'port',
			label: 'Engine port',
			width: 4,
			default: String(DEFAULT_PORT),
			regex: Regex.PORT,
			isVisibleExpression: local,
		},
		{
			type: 'secret-text',
			id: 'pairing',
			label: `Pairing URL (${PAIRING_URL_FORM}, from kem pair)`,
			width: 12,
			default: '',
			regex: PAIRING_URL_REGEX,
			isVisibleExpression: paired,
		},
		{
			type: 'static-text',
			id: 'pairing_help',
			width: 12,
			label: 'Pairing',
			value:
				"On the editor's computer: kem lan on, then kem pair NAME (for a Companion running there as another " +
				"account: kem pair NAME --local). Paste the URL it prints: it is this connection's key, kept in " +
				"Companion's secrets and never shown again.",
			isVisibleExpression: paired,
		},
	]
}

// { url } for a usable host and port, else { error } saying what is wrong with them.
export function engineUrl(config) {
	const host = String(config?.host ?? DEFAULT_HOST).trim()
	const portText = String(config?.port ?? DEFAULT_PORT).trim()
	if (!host) return { error: 'no engine host' }
	if (!/^[A-Za-z0-9.-]+$/.test(host) && !/^\[[0-9A-Fa-f:.]+\]$/.test(host)) return { error: `not a host name: ${host}` }
	if (!/^\d+$/.test(portText)) return { error: `not a port: ${portText}` }
	const port = Number(portText)
	if (port < 1 || port > 65535) return { error: `port out of range: ${port}` }
	return { url: `ws://${host}:${port}/` }
}

// Where the settings lead: { url (what kem-client takes), address (what the
// status names: never the key), paired } or { error } for a bad config.
// A token of an older version, wherever it was saved, is never used.
export function engineTarget(config, secrets) {
	if (config?.where !== WHERE_PAIRED) {
		const { url, error } = engineUrl(config)
		return error ? { error } : { url, address: url, paired: false }
	}
	const text = String(secrets?.pairing ?? '').trim()
	if (!text) return { error: config?.token_removed ? TOKEN_GONE : failureWords('no-url') }
	try {
		return { url: text, address: parsePairingUrl(text).address, paired: true }
	} catch {
		return { error: failureWords('bad-url') } // never repeats what was given: it may hold a key
	}
}
