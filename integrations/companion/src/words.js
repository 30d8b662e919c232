// What the module says about its connection to KEM Engine: one sentence per
// reason a connection is not up, with what to do about it. The Stream Deck
// plug-in says the same (its src/words.mjs holds the same table; its tests
// hold the two to one text). No sentence ever holds a key: `address` is
// HOST:PORT of a pairing URL, or the ws:// URL of this computer's engine.

// The form a pairing URL takes, as `kem pair` prints it.
export const PAIRING_URL_FORM = 'kem://DEVICE:KEY@HOST:PORT/'

// reason -> (address, paired) -> the sentence. The reasons are kem-client's
// for connect() ('timeout' meaning the same as 'unreachable': nothing answered
// in time), and 'no-url' and 'bad-url' for a pairing URL the settings do not give.
export const FAILURE_WORDS = {
	'engine-proof': (address) =>
		`This is not the engine you paired with: what answers at ${address} could not prove that it holds this ` +
		"device's key, and was sent nothing more. Check the address in the pairing URL (kem devices on the editor's " +
		'computer); if the engine moved to another computer, pair again there.',
	'pairing-refused': (address) =>
		`KEM Engine at ${address} refused this device's proof: pair again with kem pair NAME on the editor's ` +
		'computer and paste the new pairing URL (the device was unpaired or paired again, or the URL is not the one ' +
		'kem pair printed).',
	unreachable: (address, paired) =>
		paired
			? `Nothing answers at ${address}: is kem lan on set on the editor's computer, and is the address right ` +
				'(kem status there shows it)? Retrying.'
			: `KEM Engine does not answer at ${address}; retrying`,
	'origin-refused': (address) =>
		`KEM Engine at ${address} refused this program: under lock-down only programs of the editor's own user get ` +
		"in. For a program of another account, run kem pair NAME --local on the editor's computer and give it the " +
		'pairing URL.',
	'not-supported': () => "This Node.js cannot pair: pairing needs Node's crypto module with HKDF.",
	'no-url': () =>
		"No pairing URL: on the editor's computer run kem lan on and kem pair NAME (kem pair NAME --local for a " +
		'program of another account on that computer), and paste the URL it prints.',
	'bad-url': () => `Not a pairing URL: paste it as kem pair printed it, ${PAIRING_URL_FORM}`,
}
FAILURE_WORDS.timeout = FAILURE_WORDS.unreachable

// The sentence for a connection that is not up, for any reason word.
export function failureWords(reason, address, paired) {
	const words = FAILURE_WORDS[reason]
	return words ? words(address, paired) : `KEM Engine at ${address}: ${reason}; retrying`
}

// The sentence for a paired connection that is up: the device's name as the
// engine knows it, and what it may do.
export function connectedWords(device, scopes) {
	return `Connected as ${device} (${scopes.join(', ')})`
}
