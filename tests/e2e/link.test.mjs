// A paired device on a link that goes bad: kem-client against the development
// host's network listener (127.0.0.2:7892) through a relay of the test's on
// 127.0.0.5, which delays every byte 50 ms each way (with jitter, never
// reordering) and can turn into a black hole. It covers: an idle link kept
// alive by the client's keepalive; a 10 s hole (the dead link noticed within
// 5 s, the camera switched meanwhile shown within a second of the return, the
// events raised meanwhile heard once and in order before live ones, the
// engine's drop of the silent connection, and the host's threads, descriptors
// and memory back where they were); a 60 s cut, after which the engine no
// longer has the events and the client says so once it has read the state
// again; and an engine of before events.since, to which the client subscribes
// with vitals.subscribe once it has waited a request's time for an answer,
// every reply still matched to its request. The time bounds asserted are the
// behaviour's own (5 s, 1 s, 10 s), each with the margin its comment gives;
// nothing here measures speed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { runKem, startDevHost } from './devhost.mjs';
import { KemClient, MISSED_EVENTS_MESSAGE, SURFACE_OPTIONS } from '../../web/kem-client.mjs';

const NETWORK = { host: '127.0.0.2', port: 7892 };
const RELAY = '127.0.0.5';
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kem-link-'));
const kemTool = (...args) => runKem(args, { HOME: home });
const devices = {};
let host;

before(async () => {
  assert.equal((await kemTool('lan', 'on', '--address', NETWORK.host)).status, 0);
  for (const name of ['Idle', 'Hole', 'Cut']) {
    const made = await kemTool('pair', name, '--json');
    assert.equal(made.status, 0, made.stdout + made.stderr);
    devices[name] = made.json;
  }
  host = await startDevHost(['--no-panel'], { env: { HOME: home } });
  await until(() => host.stderr.includes(`listening for paired devices on ${NETWORK.host}:7892`), 'the network listener');
  host.send('timecode 00:00:12:00');  // the interview: a multicam on screen
});
after(async () => {
  if (host) assert.equal(await host.stop(), 0);
  fs.rmSync(home, { recursive: true, force: true });
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(check, what, ms = 5000, every = 10) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`waited ${ms} ms for ${what}`);
    await sleep(every);
  }
}

// --- the relay --------------------------------------------------------------------

const DELAY_MS = 50;
const JITTER_MS = 20;
const END = Symbol('end');

// One direction of one connection: each chunk goes on DELAY_MS (+ up to
// JITTER_MS) after it came, never before the one ahead of it. In a hole
// nothing goes on (its end neither); afterwards what was held follows as
// retransmitted segments would, in order, a delay after the return.
class Lane {
  constructor(link) {
    this.link = link;
    this.queue = [];
    this.to = null;
    this.timer = null;
  }

  due(after = 0) { return Math.max(performance.now() + DELAY_MS + Math.random() * JITTER_MS, after); }

  push(item) {
    this.queue.push({ item, due: this.due(this.queue.at(-1)?.due) });
    this.pump();
  }

  // After a hole: every held chunk a delay from now, in order.
  resume() {
    let last = 0;
    for (const entry of this.queue) last = entry.due = this.due(last);
    this.pump();
  }

  pump() {
    clearTimeout(this.timer);
    if (this.link.holed || !this.to) return;
    const now = performance.now();
    while (this.queue.length && this.queue[0].due <= now) {
      const { item } = this.queue.shift();
      if (this.to.destroyed) continue;
      if (item === END) this.to.end();
      else this.to.write(item);
    }
    if (this.queue.length) this.timer = setTimeout(() => this.pump(), this.queue[0].due - now);
  }
}

// The relay from RELAY:port to the engine's network listener; its upstream
// connections come from `from`, an address of its own (the engine slows an
// address whose proofs fail, and logs a drop with it). cut(ms) makes it a
// black hole for ms: nothing forwarded either way, nothing closed, and a
// connection made meanwhile is accepted and held, its bytes kept, its
// upstream connection made only when the hole ends.
async function startRelay(from) {
  const link = { holed: false, connections: new Set() };
  const connectUpstream = (c) => {
    const outbound = net.connect({ ...NETWORK, localAddress: from });
    c.outbound = outbound;
    outbound.on('connect', () => { c.up.to = outbound; c.up.pump(); });
    outbound.on('data', (d) => c.down.push(d));
    outbound.on('close', () => c.down.push(END));
    outbound.on('error', () => {});
  };
  const server = net.createServer((inbound) => {
    const c = { inbound, outbound: null, up: new Lane(link), down: new Lane(link) };
    link.connections.add(c);
    c.down.to = inbound;
    inbound.on('data', (d) => c.up.push(d));
    inbound.on('close', () => c.up.push(END));
    inbound.on('error', () => {});
    if (!link.holed) connectUpstream(c);
  });
  await new Promise((resolve) => server.listen(0, RELAY, resolve));
  return {
    address: `${RELAY}:${server.address().port}`,
    // Resolves the moment the link is back (performance.now()).
    async cut(ms) {
      link.holed = true;
      await sleep(ms);
      link.holed = false;
      const back = performance.now();
      for (const c of link.connections) {
        if (!c.outbound) connectUpstream(c);
        c.up.resume();
        c.down.resume();
      }
      return back;
    },
    close() {
      for (const c of link.connections) {
        c.inbound.destroy();
        c.outbound?.destroy();
      }
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// --- the device and the host ---------------------------------------------------------

const withAddress = (url, address) => url.replace(/@[^/]+\//, `@${address}/`);

// A paired kem-client through the relay; follow() subscribes it to vitals and
// events and to the camera on screen. What it tells the app is kept with the
// time it came.
async function device(t, name, relay, options = {}) {
  const kem = new KemClient(withAddress(devices[name].url, relay.address), { WebSocket, ...options });
  t.after(() => kem.close());
  const seen = { states: [], events: [], angles: [], vitals: [], missed: [] };
  const stamp = (list) => (value) => list.push({ value, at: performance.now() });
  kem.on('state', stamp(seen.states));
  kem.on('missed', stamp(seen.missed));
  await kem.connect();
  return { kem, seen, follow() {
    kem.subscribe(stamp(seen.vitals), (e) => seen.events.push(`${e.type} ${e.on ?? e.index ?? ''}`.trim()));
    kem.subscribeAngle(stamp(seen.angles));
  } };
}

// A plain loopback client of the test's switches the camera, as another panel would.
async function switchCamera(camera) {
  const ws = new WebSocket('ws://127.0.0.1:7890/');
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  const reply = new Promise((resolve) => ws.once('message', (d) => resolve(String(d))));
  ws.send(`multicam.angle:${camera}`);
  assert.equal(await reply, `multicam.angle.ok:${camera}`);
  ws.close();
  await new Promise((resolve) => ws.once('close', resolve));
}

// What the host holds: its threads, its open descriptors, its resident memory in KiB.
function usage(pid) {
  const rss = /^VmRSS:\s+(\d+) kB$/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return { threads: fs.readdirSync(`/proc/${pid}/task`).length, fds: fs.readdirSync(`/proc/${pid}/fd`).length,
    rssKiB: Number(rss[1]) };
}

// The host's usage once it stays the same for a quarter second (the threads
// of connections just closed have ended).
async function settled(pid) {
  let last = usage(pid);
  let now;
  await until(() => {
    now = usage(pid);
    const same = now.threads === last.threads && now.fds === last.fds;
    last = now;
    return same;
  }, 'the host\'s threads and descriptors to settle', 5000, 250);
  return now;
}

// Each transport or marker line the host takes, with the event kem-client gives the app for it.
const EVENTS = [['play on', 'play true'], ['marker-changed 2', 'changed 2'], ['stop on', 'stop true'],
  ['markers-rebuilt', 'rebuild'], ['record on', 'record true'], ['record off', 'record false'],
  ['pause on', 'pause true'], ['marker-changed 7', 'changed 7']];
function raise(lines) {
  for (const [line] of lines) host.send(line);
  return lines.map(([, heard]) => heard);
}

test('an idle paired link is kept alive by the client, and the keepalive\'s replies are not the app\'s', async (t) => {
  const relay = await startRelay('127.0.0.20');
  t.after(() => relay.close());
  // As a browser's or Node's own WebSocket, which answers the engine's pings
  // but does not tell of them (the ws package does, and its pings would keep
  // the link alive without the keepalive).
  class Unseen extends WebSocket {
    on(event, listener) { return event === 'ping' || event === 'pong' ? this : super.on(event, listener); }
  }
  const { kem, seen } = await device(t, 'Idle', relay, { WebSocket: Unseen });
  const messages = [];
  kem.on('message', (m) => messages.push(m));
  // Nothing subscribed, nothing asked: only the keepalive (after 2 s of quiet)
  // keeps the client from counting the link dead at 5 s.
  await sleep(6000);
  assert.deepEqual(seen.states.map((s) => s.value), ['connecting', 'open']);
  assert.deepEqual(messages, []);
  assert.equal(await kem.getVersion(), '1.2.4');
  assert.deepEqual(messages, ['version:1.2.4']);
});

test('a 10 s black hole: noticed within 5 s, the camera right within a second of the return, no event lost or doubled', async (t) => {
  const relay = await startRelay('127.0.0.21');
  t.after(() => relay.close());
  await switchCamera(3);
  // What the host does once and keeps (the crypto library's set-up, malloc's
  // arenas for connection threads) is done before the count: measured here,
  // the first five paired connections (each subscribing, asking, closing)
  // raised its resident memory from 6.4 to 8.8 MiB, and 35 more by 4 KiB.
  const warm = new KemClient(devices.Hole.url, { WebSocket, reconnect: false });
  await warm.connect();
  warm.subscribe();
  assert.equal(await warm.getVersion(), '1.2.4');
  warm.close();
  const quietHost = await settled(host.child.pid);

  const dropLine = `paired device "Hole" at 127.0.0.21 dropped: nothing heard from it for 10 s`;
  let droppedAt = null;
  const watchDrop = () => { if (droppedAt === null && host.stderr.includes(dropLine)) droppedAt = performance.now(); };
  host.child.stderr.on('data', watchDrop);
  t.after(() => host.child.stderr.off('data', watchDrop));

  const { kem, seen, follow } = await device(t, 'Hole', relay);
  follow();
  await until(() => seen.angles.at(-1)?.value === 3 && seen.vitals.length > 0, 'camera 3 and vitals');
  const before = raise(EVENTS.slice(0, 2));
  await until(() => seen.events.length === 2, 'the events before the hole');
  // The engine hears the device last with this get.version (the device sends
  // nothing more: vitals come each second, and the engine pings only after 3 s
  // of quiet), and drops the connection 10 s later. The hole begins a moment
  // after, so that the drop comes before the return lets held bytes through.
  const lastSentAt = performance.now();
  assert.equal(await kem.getVersion(), '1.2.4');
  await sleep(300);

  const holeAt = performance.now();
  const back = relay.cut(10000);
  await sleep(1000);
  const during = raise(EVENTS.slice(2, 6));
  await switchCamera(2);
  await until(() => seen.states.some((s) => s.value === 'reconnecting'), 'the dead link noticed', 6000);
  // Nothing came after the hole began; the client counts 5 s from what it
  // heard last (at the latest when the hole began), and its timer may fire
  // late on a busy machine: 300 ms are allowed for that.
  const noticed = seen.states.find((s) => s.value === 'reconnecting').at - holeAt;
  t.diagnostic(`dead link noticed ${Math.round(noticed)} ms into the hole`);
  assert.ok(noticed <= 5300, `the dead link noticed ${Math.round(noticed)} ms into the hole`);
  assert.equal(seen.events.length, 2, 'nothing heard during the hole');

  const backAt = await back;
  await until(() => seen.angles.at(-1)?.value === 2, 'camera 2 after the return', 3000);
  // Back through an attempt held in the hole: the upgrade, the proofs,
  // get.info and the subscription's answer are four round trips of 100 to
  // 140 ms on this link, about half a second; the bound is a second.
  const shown = seen.angles.at(-1).at - backAt;
  t.diagnostic(`camera shown ${Math.round(shown)} ms after the return`);
  assert.ok(shown <= 1000, `camera 2 shown ${Math.round(shown)} ms after the return`);
  assert.equal(seen.states.filter((s) => s.value === 'open').length, 2);
  assert.deepEqual(seen.missed, []);

  const live = raise(EVENTS.slice(6));
  await until(() => seen.events.length === 8, 'the live events', 3000);
  assert.deepEqual(seen.events, [...before, ...during, ...live]);

  // The engine drops the device 10 s after it heard the get.version (half a
  // round trip after it was sent); its timer may fire a little late: 300 ms
  // are allowed. It has to come before the return, or the bytes held in the
  // hole would have been heard instead.
  await until(() => droppedAt !== null, 'the engine\'s drop', 2000);
  const dropped = droppedAt - lastSentAt;
  t.diagnostic(`engine dropped the connection ${Math.round(dropped)} ms after the device last sent`);
  assert.ok(dropped >= 10000 && dropped <= 10300, `dropped ${Math.round(dropped)} ms after the device last sent`);

  // Everything the client made ends with it: the host's threads and
  // descriptors are those of before it connected (a connection kept by
  // mistake keeps both). Resident memory cannot show a small leak from one
  // connection: malloc keeps freed memory and a second arena when two
  // connection threads overlapped (the dropped one and the new one), and
  // after the warm-up above this cycle left 90 to 530 KiB. So the threads
  // and descriptors are the measure of a leak here; the bound on memory,
  // 1 MiB, guards only against gross growth.
  kem.close();
  await relay.close();
  let now;
  await until(() => {
    now = usage(host.child.pid);
    return now.threads === quietHost.threads && now.fds === quietHost.fds;
  }, 'threads and descriptors as before', 5000).catch(() => {});
  assert.deepEqual([now.threads, now.fds], [quietHost.threads, quietHost.fds], 'threads and descriptors as before the client');
  t.diagnostic(`host before ${JSON.stringify(quietHost)}, after ${JSON.stringify(now)}`);
  assert.ok(now.rssKiB - quietHost.rssKiB <= 1024, `resident memory ${quietHost.rssKiB} KiB, now ${now.rssKiB} KiB`);
});

test('a 60 s cut: the client is told it missed events, after it has read the camera again', async (t) => {
  const relay = await startRelay('127.0.0.22');
  t.after(() => relay.close());
  const { seen, follow } = await device(t, 'Cut', relay, SURFACE_OPTIONS);
  follow();
  await until(() => seen.angles.length > 0 && seen.vitals.length > 0, 'the camera and vitals');
  const back = relay.cut(60000);
  await sleep(500);
  raise(EVENTS.slice(0, 3));  // older than the engine keeps them by the return
  await switchCamera(5);
  const backAt = await back;
  await until(() => seen.missed.length > 0, 'the missed events told', 15000);
  const [missed] = seen.missed;
  t.diagnostic(`told ${Math.round(missed.at - backAt)} ms after the return`);
  assert.equal(missed.value, MISSED_EVENTS_MESSAGE);
  // Told once the camera on screen had been read again.
  const shown = seen.angles.filter((a) => a.at <= missed.at).at(-1);
  assert.equal(shown.value, 5);
  await until(() => seen.vitals.some((v) => v.at > missed.at), 'vitals after the notice', 3000);
  await sleep(500);
  assert.equal(seen.missed.length, 1);
  assert.deepEqual(seen.events, []);
});

test('an engine without events.since: vitals.subscribe after the request timeout, replies still in step', async (t) => {
  // A stand-in for an engine of before: it takes events.since for the name of
  // a host command (no reply) and pushes vitals only after vitals.subscribe.
  const { WebSocketServer } = await import('ws');
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => server.once('listening', r));
  t.after(() => {
    for (const ws of server.clients) ws.terminate();
    return new Promise((r) => server.close(r));
  });
  const wire = [];
  server.on('connection', (ws) => ws.on('message', (data) => {
    const text = String(data);
    wire.push(text);
    if (text === 'get.info') ws.send('info:{}');
    if (text === 'get.version') ws.send('version:1.0.9');
    if (text === 'vitals.subscribe') ws.send('vitals:{"playing":true}');
  }));
  const kem = new KemClient(`ws://127.0.0.1:${server.address().port}/`, { WebSocket, timeoutMs: 300 });
  t.after(() => kem.close());
  await kem.connect();
  const vitals = [];
  kem.subscribe((v) => vitals.push(v));
  assert.equal(await kem.getVersion(), '1.0.9');  // asked while events.since waits for an answer
  await until(() => vitals.length > 0, 'vitals after the fallback', 2000);
  assert.deepEqual(wire, ['get.info', 'events.since', 'get.version', 'vitals.subscribe']);
  assert.equal(await kem.getVersion(), '1.0.9');
});
