// The module in the stand-in for Companion, run by the tests as another
// account than the engine's (a Companion started as a service):
//   node as-account.mjs CONFIG_JSON SECRETS_JSON
// Waits until the status is ok or a failure, presses camera 6 when it is ok,
// and prints one JSON line: { statuses, pressed } (pressed: null, or the
// press's error message, or "done").
import { CompanionStandIn } from './standin.mjs'

const [config, secrets] = process.argv.slice(2).map((text) => JSON.parse(text))
const companion = await CompanionStandIn.start(config, undefined, secrets)
let pressed = null
try {
	await companion.waitFor(() => !['connecting', undefined].includes(companion.status()), 10000, 'a status')
	if (companion.status() === 'ok') {
		await companion.waitFor(() => companion.actions?.camera, 5000, 'the actions')
		pressed = await companion.press('camera', { angle: 6 }).then(
			() => 'done',
			(err) => err.message,
		)
	}
} finally {
	await companion.stop()
}
console.log(JSON.stringify({ statuses: companion.statuses, pressed }))
