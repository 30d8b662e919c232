// The connection's settings: where KEM Engine listens. Validated here so the
// status can say "bad config" with the reason instead of trying forever.
import { Regex } from '@companion-module/base'

export const DEFAULT_HOST = '127.0.0.1'
export const DEFAULT_PORT = 7890

export function configFields() {
	return [
		{
			type: 'static-text',
			id: 'info',
			width: 12,
			label: 'KEM Engine',
			value:
				'KEM Engine runs inside the editing host and listens on this computer, 127.0.0.1:7890, unless told otherwise.',
		},
		{ type: 'textinput', id: 'host', label: 'Engine host', width: 8, default: DEFAULT_HOST, regex: Regex.HOSTNAME },
		{ type: 'textinput', id: 'port', label: 'Engine port', width: 4, default: String(DEFAULT_PORT), regex: Regex.PORT },
		{
			type: 'secret-text',
			id: 'token',
			label:
				"Lock-down token (leave empty when Companion runs as the editor's user: the engine lets that user's programs in; sent to 127.0.0.1 only)",
			width: 12,
			default: '',
		},
	]
}

// The lock-down token the settings give (kept in Companion's secrets; a
// token saved by an older version in the plain settings still counts);
// undefined when empty: the client sends none.
export function engineToken(config, secrets) {
	const token = String(secrets?.token ?? config?.token ?? '').trim()
	return token || undefined
}

// { url } for a usable config, else { error } saying what is wrong with it.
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
