// Upgrade scripts, from the first released config onwards. Companion runs
// those a connection has not run yet, in order, before the module starts.
// Once shipped, a script is never removed or reordered.
import { WHERE_PAIRED } from './config.js'

const unchanged = { updatedConfig: null, updatedSecrets: null, updatedActions: [], updatedFeedbacks: [] }

// Script 0, from pairing on: KEM Engine accepts no lock-down token any more; a program of
// another account pairs instead (kem pair NAME --local). A token saved by an
// earlier version (in the secrets, or before them in the plain settings) is
// removed from both, never used and never sent; a connection that had one is
// set to a pairing URL, still empty, so that its status says what to do
// (config.TOKEN_GONE) instead of failing at the lock-down without a word.
// An empty token field is simply removed.
export function tokenToPairing(_context, props) {
	const { config, secrets } = props
	const inSecrets = secrets !== null && typeof secrets === 'object' && 'token' in secrets
	const inConfig = config !== null && typeof config === 'object' && 'token' in config
	if (!inSecrets && !inConfig) return unchanged
	const had = [inSecrets && secrets.token, inConfig && config.token].some((t) => String(t || '').trim() !== '')
	let updatedConfig = null
	if (config && (inConfig || had)) {
		const { token: _removed, ...rest } = config
		updatedConfig = had ? { ...rest, where: WHERE_PAIRED, token_removed: true } : rest
	}
	let updatedSecrets = null
	if (inSecrets) {
		const { token: _removed, ...rest } = secrets
		updatedSecrets = rest
	}
	return { ...unchanged, updatedConfig, updatedSecrets }
}

export const UpgradeScripts = [tokenToPairing]
