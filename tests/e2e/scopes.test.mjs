// kem-client against the development host with an origins.txt that grants
// scopes: what a connection may do is known after connect(), a denied command
// rejects with the reason "denied", a subscription it may not take is not
// sent, and replies stay matched to their requests throughout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { homeWithOrigins, startDevHost } from './devhost.mjs';
import { ALL_SCOPES, KemClient } from '../../web/kem-client.mjs';

let host;
before(async () => {
  const home = homeWithOrigins(['http://tally.test read switch', 'http://switcher.test switch']);
  host = await startDevHost(['--no-panel'], { env: { HOME: home } });
});
after(async () => { assert.equal(await host.stop(), 0); });

// A client whose WebSocket sends Origin, as a page at that origin would.
function clientAt(origin) {
  class Page extends WebSocket {
    constructor(url) { super(url, { origin }); }
  }
  return new KemClient(undefined, { WebSocket: Page, reconnect: false });
}

test('a program gets every scope; get.info says nothing of them', async () => {
  const kem = new KemClient(undefined, { WebSocket, reconnect: false });
  await kem.connect();
  assert.deepEqual(kem.scopes, ALL_SCOPES);
  assert.equal((await kem.getInfo()).scopes, undefined);
  kem.close();
});

test('a tally page reads and switches, and is denied the rest', async () => {
  const kem = clientAt('http://tally.test');
  await kem.connect();
  assert.deepEqual(kem.scopes, ['read', 'switch']);
  assert.equal(kem.may('exec'), false);
  assert.equal(await kem.setMulticamAngle(2), 2);
  await assert.rejects(kem.exec('Edit', 'cmd.edit.razor'), (e) => e.reason === 'denied' && e.command.startsWith('exec:'));
  await assert.rejects(kem.dumpAngle(0), (e) => e.reason === 'denied');
  assert.throws(() => kem.send('cmd.edit.razor'), (e) => e.reason === 'denied');
  assert.equal(await kem.getVersion(), '1.2.4');  // replies still in step
  assert.equal(await kem.setMulticamAngle(3), 3);
  assert.equal(host.lines.some((l) => l.includes('cmd.edit.razor')), false);  // nothing denied reached the host
  kem.close();
});

test('a page without read is told its subscriptions are denied, and nothing is sent for them', async () => {
  const kem = clientAt('http://switcher.test');
  const sent = [];
  kem.on('state', (state) => {
    if (state !== 'open') return;
    const send = kem.socket.send.bind(kem.socket);
    kem.socket.send = (text) => { sent.push(text); send(text); };
  });
  const denied = [];
  kem.on('denied', (e) => denied.push(e));
  kem.subscribeAngle(() => {});  // before connecting: sent (or not) once the scopes are known
  await kem.connect();
  assert.deepEqual(kem.scopes, ['switch']);
  kem.subscribeTimecode(() => {});
  assert.deepEqual(denied.map((e) => [e.command, e.reason]), [['angle.subscribe', 'denied'], ['timecode.subscribe', 'denied']]);
  assert.equal(sent.some((t) => t.endsWith('subscribe')), false);
  await assert.rejects(kem.getAngleNow(), (e) => e.reason === 'denied');
  assert.equal(await kem.setMulticamAngle(3), 3);
  kem.close();
});
