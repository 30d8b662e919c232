#!/usr/bin/env node
// A KEM Engine client in Node, on web/kem-client.mjs.
//
//   node examples/node-client.mjs get.version "get.angle.marker:Interview"
//   node examples/node-client.mjs vitals.subscribe          # prints pushes until Ctrl+C
//   node examples/node-client.mjs angle.subscribe           # the camera on screen, until Ctrl+C
//   node examples/node-client.mjs timecode.subscribe meters.subscribe   # the playhead and the meters
//   KEM_URL='kem://DEVICE:KEY@HOST:PORT/' node examples/node-client.mjs get.version   # a paired device
//
// Node 22 has a WebSocket built in; on Node 20 the client loads the ws package,
// which `make run` installs into web/node_modules.
import { KemClient } from '../web/kem-client.mjs';

const kem = new KemClient(process.env.KEM_URL, { reconnect: false });
try {
  await kem.connect();
} catch (err) {
  console.error(err.message);
  process.exit(1);
}
const FENCE_REPLY = 'sequence.error:notimeline';
kem.on('message', (m) => { if (m !== FENCE_REPLY) console.log(m); });  // every reply, as sent

// Each kind of push, subscribed through the client (which renews it after a reconnect).
const SUBSCRIBE = {
  'vitals.subscribe': () => kem.subscribe(),
  'angle.subscribe': () => kem.subscribeAngle(),
  'timecode.subscribe': () => kem.subscribeTimecode(),
  'meters.subscribe': () => kem.subscribeMeters(),
};
let watching = false;
for (const command of process.argv.slice(2).length ? process.argv.slice(2) : ['get.version']) {
  if (SUBSCRIBE[command]) {
    SUBSCRIBE[command]();
    watching = true;
    continue;
  }
  // The protocol answers in order: a fence request shows where this command's replies end.
  kem.send(command);
  await kem.request('get.sequence:-1', (m) => (m === FENCE_REPLY ? { value: m } : undefined))
    .catch(() => {});
}
if (watching) await new Promise(() => {});  // pushes until Ctrl+C
kem.close();
