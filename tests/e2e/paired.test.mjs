// Paired devices, the device's side: kem-client with a pairing URL and the
// Python example's --pair, against the development host with a HOME of its own,
// `kem lan on --address 127.0.0.2` (127.0.0.2 and up stand for the network) and
// devices made with `kem pair --json`. It covers: the worked example's bytes
// recomputed by the client; a device's scopes and name; a --local URL on
// 127.0.0.1:7890; refused proofs (a wrong key, an unknown or removed device);
// stand-in engines that cannot prove themselves (and hear nothing after the
// device's proof); engine frames flipped, replayed or dropped on the way; a
// capture of a whole sealed session searched for plain text beside a plain
// one; unpairing, pairing again and an engine restart with the client's
// reconnection; a browser page that may not pair; and the Python example.
//
// The engine slows proofs from an address that failed one, so each case that
// fails on purpose connects from a loopback address of its own (FROM).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { chromium } from 'playwright-core';
import { runKem, runProgram, sourceDir, startDevHost } from './devhost.mjs';
import { ALL_SCOPES, KemClient, PairingSession, parsePairingUrl } from '../../web/kem-client.mjs';

const NETWORK = '127.0.0.2';
const FROM = { scopes: '127.0.0.10', refused: '127.0.0.11', standIn: '127.0.0.12', tamper: '127.0.0.13',
  unpaired: '127.0.0.14', repaired: '127.0.0.15', restart: '127.0.0.16', unknown: '127.0.0.17', removed: '127.0.0.18' };
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kem-paired-'));
const kemTool = (...args) => runKem(args, { HOME: home });
let host;

// The devices, paired before the engine starts (a device paired while it runs
// is known to it a moment later): each as kem pair --json gave it.
const DEVICES = {
  Desk: ['--scopes', 'read,switch'], Script: ['--local'], Gone: [], Known: [], Wary: [], Tampered: [], Capture: [],
  Roamer: [], Py: ['--scopes', 'read,switch'], Bare: [], Steady: [],
};
const devices = {};

before(async () => {
  const lan = await kemTool('lan', 'on', '--address', NETWORK);
  assert.equal(lan.status, 0, lan.stdout + lan.stderr);
  for (const [name, flags] of Object.entries(DEVICES)) devices[name] = await pair(name, ...flags);
  assert.equal((await kemTool('unpair', 'Gone')).status, 0);
  host = await startDevHost(['--no-panel'], { env: { HOME: home } });
  await until(() => host.stderr.includes(`listening for paired devices on ${NETWORK}:7892`), 'the network listener');
});
after(async () => {
  if (host) assert.equal(await host.stop(), 0);
  fs.rmSync(home, { recursive: true, force: true });
});

async function until(check, what, ms = 5000) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`waited ${ms} ms for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// kem pair NAME [flags] as JSON: { name, device, key, url, scopes }.
async function pair(name, ...flags) {
  const made = await kemTool('pair', name, '--json', ...flags);
  assert.equal(made.status, 0, made.stdout + made.stderr);
  return made.json;
}

// The ws package from a source address of the test's; every socket made is
// counted in `made`, and the close code and reason each saw kept in `closes`.
function wsFrom(localAddress, made = [], closes = []) {
  return class extends WebSocket {
    constructor(url) {
      super(url, { localAddress });
      made.push(this);
      this.on('close', (code, reason) => closes.push([code, String(reason)]));
    }
  };
}

function client(url, from, options = {}) {
  return new KemClient(url, { WebSocket: wsFrom(from), reconnect: false, ...options });
}

const withAddress = (url, address) => url.replace(/@[^/]+\//, `@${address}/`);
const withKey = (url, key) => url.replace(/:[A-Za-z0-9_-]{43}@/, `:${Buffer.from(key).toString('base64url')}@`);

// WebSocket frames in `bytes` after the HTTP head: [{ opcode, payload }] (masks removed).
function framesOf(bytes) {
  let at = bytes.indexOf('\r\n\r\n');
  if (at < 0) return [];
  at += 4;
  const frames = [];
  while (bytes.length - at >= 2) {
    let length = bytes[at + 1] & 0x7f;
    let start = at + 2;
    if (length === 126) {
      length = bytes.readUInt16BE(at + 2);
      start = at + 4;
    } else if (length === 127) {
      length = Number(bytes.readBigUInt64BE(at + 2));
      start = at + 10;
    }
    const mask = bytes[at + 1] & 0x80 ? bytes.subarray(start, start + 4) : null;
    if (mask) start += 4;
    if (bytes.length < start + length) break;
    const payload = Buffer.from(bytes.subarray(start, start + length));
    if (mask) for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
    frames.push({ opcode: bytes[at] & 0x0f, payload, raw: bytes.subarray(at, start + length) });
    at = start + length;
  }
  return frames;
}

function serverFrame(opcode, payload) {
  const body = Buffer.from(payload);
  return Buffer.concat([Buffer.from([0x80 | opcode, body.length]), body]);  // every frame here is under 126 bytes
}

const listening = (server, address) => new Promise((resolve) => server.listen(0, address, () => resolve(server.address().port)));

// Closes a server of the test's and every connection it still holds, so that no failed case leaves one waiting.
function closer(server) {
  const sockets = new Set();
  server.on('connection', (socket) => { sockets.add(socket); socket.on('close', () => sockets.delete(socket)); });
  return () => new Promise((resolve) => {
    server.close(resolve);
    for (const socket of sockets) socket.destroy();
  });
}

// A TCP relay of the test's from ADDRESS to target: records every byte both
// ways; `tamper(frame, index)` may replace each frame towards the device
// after the upgrade (a list of buffers to send instead).
async function startRelay(address, target, tamper = null) {
  const toEngine = [];
  const toDevice = [];
  const ended = [];
  const outbounds = new Set();
  const server = net.createServer((inbound) => {
    const outbound = net.connect(target);
    let head = null;
    let pending = Buffer.alloc(0);
    let index = 0;
    inbound.on('data', (d) => { toEngine.push(d); outbound.write(d); });
    outbound.on('data', (d) => {
      toDevice.push(d);
      if (!tamper) return inbound.write(d);
      pending = Buffer.concat([pending, d]);
      if (head === null) {
        const end = pending.indexOf('\r\n\r\n');
        if (end < 0) return undefined;
        head = pending.subarray(0, end + 4);
        inbound.write(head);
        pending = pending.subarray(end + 4);
      }
      // Whole frames only, each handed over as it came.
      for (;;) {
        const [frame] = framesOf(Buffer.concat([Buffer.from('\r\n\r\n'), pending]));
        if (!frame) break;
        pending = pending.subarray(frame.raw.length);
        for (const out of tamper(Buffer.from(frame.raw), index++)) inbound.write(out);
      }
      return undefined;
    });
    inbound.on('close', () => { ended.push('device'); outbound.destroy(); });
    outbounds.add(outbound);
    outbound.on('close', () => { ended.push('engine'); inbound.destroy(); });
    inbound.on('error', () => {});
    outbound.on('error', () => {});
  });
  const close = closer(server);
  const port = await listening(server, address);
  return {
    address: `${address}:${port}`,
    ended,
    capture: () => ({ toEngine: Buffer.concat(toEngine), toDevice: Buffer.concat(toDevice) }),
    close: () => { for (const socket of outbounds) socket.destroy(); return close(); },
  };
}

// A program's run: { status, stdout, stderr }. The pairing URL goes in on
// standard input (--pair -), never on the command line.
const run = (program, args, options = {}) =>
  runProgram(program, args, { input: options.input, env: { ...process.env, ...options.env } });
const python = (args, options = {}) => run(options.python ?? pythonWithCrypto, args, options);
const pythonExample = path.join(sourceDir, 'examples/python-client.py');
const importsCrypto = (program, ...flags) => new Promise((resolve) => {
  const child = spawn(program, [...flags, '-c', 'import cryptography.hazmat.primitives.ciphers'], { stdio: 'ignore' });
  child.on('error', () => resolve(false));
  child.on('close', (status) => resolve(status === 0));
});
// Debian's python3 (python3-cryptography), else the one on the PATH, when it has the package.
let pythonWithCrypto = null;
for (const candidate of ['/usr/bin/python3', 'python3']) {
  if (await importsCrypto(candidate)) {
    pythonWithCrypto = candidate;
    break;
  }
}

// --- the bytes ----------------------------------------------------------------------

// The worked example of docs/protocol.md ("Paired devices"), recomputed by the client's own code.
const WORKED = {
  url: 'kem://0123456789abcdef:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8@127.0.0.2:7892/',
  hello: '6b656d2d7061697201202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f',
  proof: '1030313233343536373839616263646566404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f'
    + 'e67fbf1200630ca8c38deded7e9356d5f0a5f2448f27924074434f99edf38c80',
  engine: '48fa05c132b2a96bf5083d8a2d0745a2446469a13cd4ba65430559d0b0ca3f65',
  version: '5a707075f945ef113c6e77' + '86b53fe2938ff558bc5f877f08dc92b7b9eaaefa5d06808ecb15481168c85ae1',
  versionReply: '20b5a2b5d425976baf8212812f' + 'b012fceef180396eeae2624e9531a1b19c2144f14992513661b712ca6a61e323',
  info: '0f5e7c9ac981eb54' + 'f315f76e112c81d2ee00dd1a26317fd078418f94b1943c2ddcb62406dfb4bedc',
};
const hex = (text) => Buffer.from(text, 'hex');
const range = (first, n) => Uint8Array.from({ length: n }, (_, i) => first + i);

function workedSession() {
  const session = new PairingSession(crypto, parsePairingUrl(WORKED.url), range(0x40, 32));
  assert.equal(Buffer.from(session.proofFor(hex(WORKED.hello))).toString('hex'), WORKED.proof);
  return session;
}

test('the device side gives the worked example\'s bytes, and opens nothing forged', () => {
  const session = workedSession();
  assert.equal(session.acceptEngine(hex(WORKED.engine)), true);
  assert.equal(Buffer.from(session.seal('get.version')).toString('hex'), WORKED.version);
  assert.equal(session.open(hex(WORKED.versionReply)), 'version:1.2.4');
  assert.equal(Buffer.from(session.seal('get.info')).toString('hex'), WORKED.info);

  // The engine's first frame, as an attacker might hand it over, on a session that has opened nothing yet.
  const reply = hex(WORKED.versionReply);
  const flip = (bytes, at) => { const copy = Buffer.from(bytes); copy[at] ^= 1; return copy; };
  for (const [what, frame] of [
    ['a bit of the text flipped', flip(reply, 0)],
    ['a bit of the tag flipped', flip(reply, reply.length - 1)],
    ['the tag alone (an empty message)', reply.subarray(reply.length - 32)],
    ['cut short', reply.subarray(0, reply.length - 1)],
    ['a frame of the other direction', hex(WORKED.version)],
  ]) {
    const fresh = workedSession();
    assert.equal(fresh.acceptEngine(hex(WORKED.engine)), true);
    assert.equal(fresh.open(frame), null, what);
    assert.equal(fresh.open(reply), 'version:1.2.4', `${what}: the real frame still opens after it`);
    assert.equal(fresh.open(reply), null, `${what}: and once only (a replay is refused)`);
  }

  // The engine's proof: one bit off, or short, is not it; nothing is sealed without it.
  for (const proof of [flip(hex(WORKED.engine), 31), hex(WORKED.engine).subarray(0, 31), hex(WORKED.proof).subarray(-32)]) {
    const fresh = workedSession();
    assert.equal(fresh.acceptEngine(proof), false);
    assert.throws(() => fresh.seal('get.version'));
  }

  // Only a hello of this version is answered.
  const hello = hex(WORKED.hello);
  for (const [what, bytes] of [['version 2', Buffer.concat([hello.subarray(0, 8), Buffer.from([2]), hello.subarray(9)])],
    ['another name', Buffer.concat([Buffer.from('kem-pain'), hello.subarray(8)])],
    ['a byte short', hello.subarray(0, 40)], ['a byte long', Buffer.concat([hello, Buffer.from([0])])]]) {
    assert.equal(new PairingSession(crypto, parsePairingUrl(WORKED.url)).proofFor(bytes), null, what);
  }
});

test('pairing URLs: what is taken, and what is refused without repeating the key', () => {
  const key = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8';
  assert.deepEqual(parsePairingUrl(`kem://Desk-2:${key}@[::1]:7892/`),
    { device: 'Desk-2', key: range(0, 32), address: '[::1]:7892', socketUrl: 'ws://[::1]:7892/kem-pair',
      shown: 'kem://Desk-2@[::1]:7892/' });
  for (const [what, url] of [
    ['another scheme', `kemx://0123:${key}@127.0.0.2:7892/`],
    ['one slash', `kem:/0123:${key}@127.0.0.2:7892/`],
    ['no port', `kem://0123:${key}@127.0.0.2/`],
    ['no key', 'kem://0123@127.0.0.2:7892/'],
    ['a key a character short', `kem://0123:${key.slice(1)}@127.0.0.2:7892/`],
    ['a key with its spare bits set', `kem://0123:${key.slice(0, 42)}9@127.0.0.2:7892/`],
    ['a key in plain base64', `kem://0123:${key.slice(0, 42)}+@127.0.0.2:7892/`],
    ['a device id with an underscore', `kem://01_23:${key}@127.0.0.2:7892/`],
    ['a device id of 65 characters', `kem://${'a'.repeat(65)}:${key}@127.0.0.2:7892/`],
    ['a path', `kem://0123:${key}@127.0.0.2:7892/other`],
    ['port 0', `kem://0123:${key}@127.0.0.2:0/`],
    ['port 65536', `kem://0123:${key}@127.0.0.2:65536/`],
    ['a query', `kem://0123:${key}@127.0.0.2:7892/?x=1`],
  ]) {
    assert.throws(() => parsePairingUrl(url), (e) => e instanceof TypeError && /kem:\/\/DEVICE:KEY@HOST:PORT/.test(e.message)
      && !e.message.includes(key.slice(5, 30)), what);
  }
  assert.throws(() => new KemClient(`KEM://0123:${key.slice(1)}@127.0.0.2:7892/`), /not a pairing URL/);
  // What the client shows of itself leaves the key out.
  const kem = new KemClient(`kem://0123:${key}@127.0.0.2:7892/`);
  assert.equal(kem.url, 'kem://0123@127.0.0.2:7892/');
  assert.ok(!JSON.stringify(kem).includes(key.slice(5, 30)));
});

// --- against the engine -------------------------------------------------------------

test('a paired device gets in on the network with its scopes and name, and is denied the rest', async (t) => {
  const desk = devices.Desk;
  assert.deepEqual(desk.scopes, ['read', 'switch']);
  assert.match(desk.url, new RegExp(`^kem://${desk.device}:[A-Za-z0-9_-]{43}@127\\.0\\.0\\.2:7892/$`));
  const kem = client(desk.url, FROM.scopes);
  t.after(() => kem.close());
  await kem.connect();
  assert.deepEqual([kem.scopes, kem.device], [['read', 'switch'], 'Desk']);
  const info = await kem.getInfo();
  assert.deepEqual([info.scopes, info.device], [['read', 'switch'], 'Desk']);
  assert.deepEqual(Object.keys(info).slice(-2), ['scopes', 'device']);
  assert.equal(await kem.getAngleAtMarker('Interview'), 3);
  await assert.rejects(kem.exec('Markers', 'cmd.marker.add'), (e) => e.reason === 'denied');
  await assert.rejects(kem.dumpAngle(0), (e) => e.reason === 'denied');
  assert.equal(await kem.setMulticamAngle(2), 2);
  // The switch is traced after anything sent before it: the denied command never reached the host.
  await host.waitForLine('exec\t\tcmd.multicam.choosenocut.camera2');
  assert.equal(host.lines.some((l) => l.includes('cmd.marker.add')), false);
  assert.match(host.stderr, new RegExp(`paired device "Desk" connected from ${FROM.scopes.replace(/\./g, '\\.')}`));
});

test('a --local pairing URL connects on 127.0.0.1:7890/kem-pair with every scope', async (t) => {
  const script = devices.Script;
  assert.match(script.url, /@127\.0\.0\.1:7890\/$/);
  const kem = client(script.url, '127.0.0.1');
  t.after(() => kem.close());
  await kem.connect();
  assert.deepEqual([kem.scopes, kem.device], [ALL_SCOPES, 'Script']);
  assert.equal((await kem.getInfo()).scopes, undefined);
  await kem.exec('Edit', 'cmd.edit.razor');
  await host.waitForLine('exec\tEdit\tcmd.edit.razor');
  // The Node example takes the same URL from KEM_URL.
  const node = await run(process.execPath, [path.join(sourceDir, 'examples/node-client.mjs'), 'get.version'],
    { env: { KEM_URL: script.url } });
  assert.equal(node.stdout, 'version:1.2.4\n', node.stderr);
});

test('refused proofs reject connect() with pairing-refused, and let nothing in; the address is refused a moment', async (t) => {
  const { Gone: gone, Known: known } = devices;
  // Each from an address of its own: a failure makes the engine refuse its
  // address for a moment.
  const cases = [
    ['a wrong key', withKey(known.url, crypto.randomBytes(32)), FROM.refused],
    ['a device the engine does not know', known.url.replace(known.device, '0123456789abcdef'), FROM.unknown],
    ['a removed device', gone.url, FROM.removed],
  ];
  for (const [what, url, from] of cases) {
    const kem = client(url, from);
    t.after(() => kem.close());
    await assert.rejects(kem.connect(), (e) => e.reason === 'pairing-refused'
      && /the engine refused this device's proof: pair again with kem pair/.test(e.message), what);
    assert.equal(kem.state, 'closed', what);
  }
  // At once from the last one's address, even with the right key: the
  // connection ends as it is made, and the client says why in so many words.
  const again = client(known.url, FROM.removed);
  t.after(() => again.close());
  await assert.rejects(again.connect(), (e) => e.reason === 'unreachable'
    && /ended the connection as soon as it was made: after a failed proof it refuses the address/.test(e.message));
  assert.doesNotMatch(host.stderr, /paired device "(Gone|Known)" connected/);
});

// A stand-in for the engine on a loopback port: a hello, then `answer(socket,
// proof)`; every frame a device sent is recorded, control frames too, with
// the first upgrade request.
async function startStandIn(hello, answer) {
  const heard = { request: '', frames: [], ended: false, connections: 0 };
  const server = net.createServer((socket) => {
    heard.connections += 1;
    let bytes = Buffer.alloc(0);
    let upgraded = false;
    let seen = 0;
    socket.on('data', (d) => {
      bytes = Buffer.concat([bytes, d]);
      const end = bytes.indexOf('\r\n\r\n');
      if (!upgraded && end >= 0) {
        upgraded = true;
        const request = bytes.subarray(0, end).toString('latin1');
        heard.request ||= request;
        const key = request.match(/^Sec-WebSocket-Key: (.+)$/im)[1];
        const accept = crypto.createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
        socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
          + `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
        socket.write(hello);
      }
      for (const frame of framesOf(bytes).slice(seen)) {
        seen += 1;
        heard.frames.push(frame);
        if (seen === 1) answer(socket, frame.payload);
      }
    });
    socket.on('close', () => { heard.ended = true; });
    socket.on('error', () => {});
  });
  const close = closer(server);
  const port = await listening(server, '127.0.0.4');
  return { heard, port, close };
}

test('an engine that cannot prove itself: connect() rejects, and it hears nothing after the device\'s proof', async (t) => {
  const device = devices.Wary;
  const key = Buffer.from(device.key, 'base64url');
  const ne = crypto.randomBytes(32);
  const hello = Buffer.concat([Buffer.from('kem-pair\x01'), ne]);

  // A real engine's hello and proof, recorded through a relay, to be played back.
  const recorder = await startRelay('127.0.0.3', { host: NETWORK, port: 7892 });
  const recorded = client(withAddress(device.url, recorder.address), FROM.standIn);
  t.after(() => recorded.close());
  await recorded.connect();
  recorded.close();
  await recorder.close();
  const [realHello, realProof] = framesOf(recorder.capture().toDevice).map((f) => f.raw);

  const cases = [
    { what: 'a wrong engine proof', hello: serverFrame(2, hello), answer: (s) => s.write(serverFrame(2, crypto.randomBytes(32))),
      reason: 'engine-proof' },
    { what: 'a wrong proof, and the connection closed at once', hello: serverFrame(2, hello),
      answer: (s) => s.end(serverFrame(2, crypto.randomBytes(32))), reason: 'engine-proof' },
    { what: 'a recorded hello and proof of the real engine, played back', hello: realHello, answer: (s) => s.write(realProof),
      reason: 'engine-proof', replayed: true },
    { what: 'the right proof over another hello than it sent', hello: serverFrame(2, hello),
      answer: (s, proof) => s.write(serverFrame(2, crypto.createHmac('sha256', key).update('kem-pair 1 engine proof')
        .update(Buffer.concat([hello.subarray(0, 40), Buffer.from([hello[40] ^ 1])])).update(proof.subarray(0, -32)).digest())),
      reason: 'engine-proof' },
    { what: 'a hello that is not KEM Engine\'s (text)', hello: serverFrame(1, 'version:1.2.4'), answer: () => {},
      reason: 'engine-proof', nothing: true },
    { what: 'a closed connection after the proof (as a refusal looks)', hello: serverFrame(2, hello), answer: (s) => s.destroy(),
      reason: 'pairing-refused' },
  ];
  // In each case the device's proof is the one the engine would take: only the engine's part is wrong.
  for (const c of cases) {
    const standIn = await startStandIn(c.hello, c.answer);
    try {
      const kem = client(withAddress(device.url, `127.0.0.4:${standIn.port}`), FROM.standIn);
      t.after(() => kem.close());
      await assert.rejects(kem.connect(), (e) => e.reason === c.reason
        && (c.reason !== 'engine-proof' || /this is not the engine you paired with/.test(e.message)), c.what);
      await until(() => standIn.heard.ended, `${c.what}: the connection's end`);
      assert.match(standIn.heard.request, /^GET \/kem-pair HTTP\/1\.1\r\n/, c.what);
      assert.doesNotMatch(standIn.heard.request, /^(Origin|Authorization):/im, c.what);
      if (c.nothing) {
        assert.deepEqual(standIn.heard.frames, [], c.what);
        continue;
      }
      // Exactly one frame, the proof: no command, no close frame, nothing else.
      assert.deepEqual(standIn.heard.frames.map((f) => [f.opcode, f.payload.length]), [[2, 1 + 16 + 32 + 32]], c.what);
      const proof = standIn.heard.frames[0].payload;
      assert.equal(proof.subarray(1, 17).toString(), device.device, c.what);
      if (!c.replayed) {
        const tag = crypto.createHmac('sha256', key).update('kem-pair 1 device proof').update(hello)
          .update(proof.subarray(0, -32)).digest();
        assert.deepEqual(proof.subarray(-32), tag, `${c.what}: the device proved itself as the engine would check`);
      }
    } finally {
      await standIn.close();
    }
  }
});

test('engine frames flipped, replayed or dropped on the way end the connection, and none is read', async (t) => {
  const device = devices.Tampered;
  // Frames towards the device: 0 the hello, 1 the engine's proof, 2 get.info's reply, 3 and 4 the test's.
  const cases = [
    ['a bit flipped', (frame, i) => (i === 3 ? [Buffer.from(frame.map((b, at) => (at === 5 ? b ^ 0x20 : b)))] : [frame])],
    ['a frame played twice', (frame, i) => (i === 3 ? [frame, frame] : [frame])],
    ['a frame dropped', (frame, i) => (i === 3 ? [] : [frame])],
  ];
  for (const [what, tamper] of cases) {
    const relay = await startRelay('127.0.0.3', { host: NETWORK, port: 7892 }, tamper);
    try {
      const kem = client(withAddress(device.url, relay.address), FROM.tamper);
      t.after(() => kem.close());
      const read = [];
      kem.on('message', (m) => read.push(m));
      await kem.connect();
      const replies = await Promise.allSettled([kem.getVersion(), kem.getSequence(-1)]);
      const played = what === 'a frame played twice';
      assert.deepEqual(replies.map((r) => r.value ?? r.reason.reason), [played ? '1.2.4' : 'disconnected', 'disconnected'], what);
      assert.deepEqual(read.map((m) => m.split(':')[0]), played ? ['info', 'version'] : ['info'], what);
      await until(() => relay.ended.length > 0, `${what}: the end`);
      assert.equal(relay.ended[0], 'device', `${what}: the device ended it`);
    } finally {
      await relay.close();
    }
  }
});

// The session both captures hold: questions, a host command, pushes with a timecode.
async function captureSession(t, kem) {
  t.after(() => kem.close());
  await kem.connect();
  const timecodes = [];
  const vitals = [];
  kem.subscribe((v) => vitals.push(v));
  kem.subscribeTimecode((u) => timecodes.push(u.timecode));
  assert.equal(await kem.getVersion(), '1.2.4');
  assert.equal((await kem.getSequence()).width, 1920);
  assert.equal((await kem.listCommands()).length, 13);
  assert.equal(await kem.getAngleAtMarker('Interview'), 3);
  await kem.getAngleAtMarker('Schlussgrüße');
  await kem.exec('View', 'cmd.view.zoom.in');
  host.send('timecode 01:02:03:04');
  await until(() => timecodes.includes('01:02:03:04'), 'the timecode');
  host.send('roll on');
  await until(() => timecodes.length > 5 && vitals.length > 0, 'a rolling timecode and vitals', 4000);
  host.send('roll off');
  kem.close();
}

test('a capture of a paired session holds no key and no plain text; a plain one holds it all', async (t) => {
  const device = devices.Capture;
  const key = Buffer.from(device.key, 'base64url');
  const sealed = await startRelay('127.0.0.3', { host: NETWORK, port: 7892 });
  const plain = await startRelay('127.0.0.3', { host: '127.0.0.1', port: 7890 });
  try {
    await captureSession(t, client(withAddress(device.url, sealed.address), '127.0.0.1'));
    await captureSession(t, client(`ws://${plain.address}/`, '127.0.0.1'));
  } finally {
    await sealed.close();
    await plain.close();
  }
  // Each direction as sent, and with the device's masks taken off its frames.
  const haystacks = (capture) => [capture.toEngine, capture.toDevice,
    ...[capture.toEngine, capture.toDevice].map((bytes) => Buffer.concat(framesOf(bytes).map((f) => f.payload)))];
  const texts = ['get.version', 'version:', 'get.sequence', 'ticksPerSecond', 'get.commands', 'Camera 3', 'get.angle.marker',
    'Interview', 'Schlussgrüße', 'cmd.view.zoom.in', 'vitals', 'subscribe', 'timecode', '01:02:03:04', '"playing"'];
  const secrets = [key, Buffer.from(device.key), Buffer.from(key.toString('hex')), Buffer.from(key.toString('base64')),
    Buffer.from('Capture'), ...texts.map((t) => Buffer.from(t))];
  const sealedBytes = haystacks(sealed.capture());
  for (const secret of secrets) {
    assert.equal(sealedBytes.some((b) => b.includes(secret)), false, `the paired capture holds ${JSON.stringify(String(secret))}`);
  }
  const plainBytes = haystacks(plain.capture());
  for (const text of texts) assert.ok(plainBytes.some((b) => b.includes(Buffer.from(text))), `the plain capture holds ${text}`);
  // After the upgrade, the paired session is binary frames alone (and the close).
  const frames = [sealed.capture().toEngine, sealed.capture().toDevice].flatMap(framesOf);
  assert.ok(frames.length > 20);
  assert.deepEqual([...new Set(frames.map((f) => f.opcode))].filter((op) => op !== 8), [2]);
  assert.match(sealed.capture().toEngine.toString('latin1'), /^GET \/kem-pair HTTP\/1\.1\r\n/);
});

// A client that reconnects soon, with the sockets it made and the closes they saw.
function watched(url, from, options) {
  const made = [];
  const closes = [];
  const kem = new KemClient(url, { WebSocket: wsFrom(from, made, closes), backoffMs: 100, maxBackoffMs: 400, ...options });
  return { kem, made, closes };
}

test('unpaired or paired again, a device\'s connections close; the old URL keeps failing, at the back-off\'s pace', async (t) => {
  const first = devices.Roamer;
  const old = watched(first.url, FROM.unpaired);
  t.after(() => old.kem.close());
  await old.kem.connect();
  const again = await pair('Roamer');  // a new key under the same name
  assert.notEqual(again.key, first.key);
  await until(() => old.closes.length > 0, 'the old connection\'s close', 3000);
  assert.deepEqual(old.closes[0], [1008, 'unpaired']);
  const closedAt = Date.now();
  const attemptsBefore = old.made.length;
  await new Promise((r) => setTimeout(r, 1500));
  const retries = old.made.length - attemptsBefore;
  assert.ok(retries >= 1 && retries <= 6, `${retries} attempts in ${Date.now() - closedAt} ms`);
  // Refused again: its proof, or (the address having failed lately) the connection itself.
  await assert.rejects(old.kem.connect(), (e) => e.reason === 'pairing-refused'
    || /after a failed proof it refuses the address/.test(e.message));
  assert.notEqual(old.kem.state, 'open');
  old.kem.close();

  const current = watched(again.url, FROM.repaired, { reconnect: false });
  t.after(() => current.kem.close());
  await current.kem.connect();
  assert.equal(current.kem.device, 'Roamer');
  assert.equal((await kemTool('unpair', 'Roamer')).status, 0);
  await until(() => current.kem.state === 'closed', 'the close after kem unpair', 3000);
  assert.deepEqual(current.closes, [[1008, 'unpaired']]);
  await assert.rejects(current.kem.connect(), (e) => e.reason === 'pairing-refused');
});

test('a refused device tries again at the back-off\'s pace, whatever the engine\'s own', async (t) => {
  // A stand-in that refuses every proof at once, as the engine would without slowing the address.
  const hello = serverFrame(2, Buffer.concat([Buffer.from('kem-pair\x01'), crypto.randomBytes(32)]));
  const standIn = await startStandIn(hello, (socket) => socket.destroy());
  t.after(() => standIn.close());
  const kem = client(withAddress(devices.Wary.url, `127.0.0.4:${standIn.port}`), FROM.standIn,
    { reconnect: true, backoffMs: 100, maxBackoffMs: 400 });
  t.after(() => kem.close());
  await assert.rejects(kem.connect(), (e) => e.reason === 'pairing-refused');
  await new Promise((r) => setTimeout(r, 1500));
  // 100, 200, 400, 400 ms apart: five attempts or so in 1.5 s, where a retry at once would make hundreds.
  assert.ok(standIn.heard.connections >= 3 && standIn.heard.connections <= 7, `${standIn.heard.connections} attempts`);
  assert.equal(kem.state, 'reconnecting');
});

test('the Python example pairs, is held to its scopes, and is refused a wrong key', {
  skip: !pythonWithCrypto && 'no python3 with the cryptography package (apt install python3-cryptography)',
}, async () => {
  const device = devices.Py;
  const paired = await python([pythonExample, '--pair', '-', 'get.version', 'get.info', 'exec:View:cmd.marker.add',
    'multicam.angle:4'], { input: `${device.url}\n` });
  assert.equal(paired.status, 0, paired.stderr);
  const [version, info, exec, angle] = paired.stdout.trim().split('\n');
  assert.equal(version, 'version:1.2.4');
  assert.match(info, /,"telemetry":false,"scopes":\["read","switch"\],"device":"Py"\}$/);
  assert.deepEqual([exec, angle], ['exec.error:denied', 'multicam.angle.ok:4']);
  await host.waitForLine('exec\t\tcmd.multicam.choosenocut.camera4');
  assert.equal(host.lines.some((l) => l.includes('cmd.marker.add')), false);

  const refused = await python([pythonExample, '--pair', '-', 'get.version'],
    { input: withKey(device.url, crypto.randomBytes(32)) });
  assert.equal(refused.status, 1);
  assert.equal(refused.stdout, '');
  assert.match(refused.stderr, /the engine refused this device's proof: pair again with kem pair/);

  // A stand-in with a wrong engine proof hears the device's proof and nothing more.
  const hello = serverFrame(2, Buffer.concat([Buffer.from('kem-pair\x01'), crypto.randomBytes(32)]));
  const standIn = await startStandIn(hello, (socket) => socket.write(serverFrame(2, crypto.randomBytes(32))));
  try {
    const fooled = await python([pythonExample, '--pair', '-', 'get.version'],
      { input: withAddress(device.url, `127.0.0.4:${standIn.port}`) });
    assert.equal(fooled.status, 1);
    assert.equal(fooled.stdout, '');
    assert.match(fooled.stderr, /this is not the engine you paired with/);
    await until(() => standIn.heard.ended, 'the end of the connection');
    assert.deepEqual(standIn.heard.frames.map((f) => [f.opcode, f.payload.length]), [[2, 1 + 16 + 32 + 32]]);
  } finally {
    await standIn.close();
  }
});

// A stand-in that never says a word, or one that announces a frame of a
// terabyte: the example gives up within its one limit over the upgrade and
// the proofs, or at once, in words and with exit 1, never a traceback.
test('the Python example gives up on a stand-in that stalls or floods', {
  timeout: 60_000,
  skip: !pythonWithCrypto && 'no python3 with the cryptography package (apt install python3-cryptography)',
}, async () => {
  const cases = [
    { what: 'silent after the connection', onConnection: () => {}, stderr: /no paired connection: timed out/ },
    {
      what: 'a hello of a terabyte announced',
      onConnection: (socket) => socket.once('data', (d) => {
        const key = d.toString('latin1').match(/^Sec-WebSocket-Key: (.+)$/im)[1];
        const accept = crypto.createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
        socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
          + `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
        socket.write(Buffer.from([0x82, 127, 0, 0, 1, 0, 0, 0, 0, 0]));
      }),
      stderr: /this is not the engine you paired with: it announced a frame of 1099511627776 bytes/,
    },
  ];
  for (const c of cases) {
    const sockets = [];
    const server = net.createServer((socket) => {
      sockets.push(socket);
      socket.on('error', () => {});
      c.onConnection(socket);
    });
    const close = closer(server);
    const port = await listening(server, '127.0.0.4');
    try {
      const gaveUp = await python([pythonExample, '--pair', '-', 'get.version'],
        { input: withAddress(devices.Py.url, `127.0.0.4:${port}`) });
      assert.equal(gaveUp.status, 1, c.what);
      assert.match(gaveUp.stderr, c.stderr, c.what);
      assert.doesNotMatch(gaveUp.stderr, /Traceback/, c.what);
    } finally {
      for (const socket of sockets) socket.destroy();
      await close();
    }
  }
});

test('the Python example without the cryptography package: --pair says how to get it; the rest needs none', async () => {
  // -S leaves site-packages (pip's and Debian's dist-packages alike) off the path: the standard library alone.
  const bare = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  assert.equal(await importsCrypto(bare, '-S'), false, 'cryptography is out of reach with -S');
  const device = devices.Bare;
  const refused = await python(['-S', pythonExample, '--pair', '-', 'get.version'], { python: bare, input: device.url });
  assert.equal(refused.status, 2);
  assert.equal(refused.stdout, '');
  assert.match(refused.stderr,
    /--pair needs the cryptography package \(AES\): pip install cryptography, or on Debian and Ubuntu: apt install python3-cryptography/);
  assert.equal((await kemTool('devices', '--json')).json.devices.find((d) => d.name === 'Bare').lastSeen, null);

  // The URL itself on the command line, where every account could read it with ps: refused, and nothing sent.
  const exposed = await python(['-S', pythonExample, '--pair', device.url, 'get.version'], { python: bare });
  assert.equal(exposed.status, 2);
  assert.match(exposed.stderr, /a pairing URL on the command line can be read by every account on this computer \(ps\)/);
  assert.ok(!exposed.stderr.includes(device.url.split('@')[0].split(':').at(-1)), 'the key repeated');

  const plain = await python(['-S', pythonExample, 'get.version'], { python: bare, env: { KEM_TOKEN: 'abc' } });
  assert.equal(plain.stdout, 'version:1.2.4\n', plain.stderr);
  assert.match(plain.stderr, /KEM_TOKEN is not used: KEM Engine accepts no token\. .*kem pair NAME --local/);
});

test('a browser page may not pair: connect() rejects with not-supported, and nothing is sent', {
  skip: !fs.existsSync(process.env.KEM_CHROMIUM ?? '/usr/bin/chromium') && 'no Chromium',
}, async () => {
  const standIn = await startStandIn(serverFrame(2, Buffer.alloc(41)), () => {});
  const page = http.createServer((req, res) => {
    if (req.url === '/kem-client.mjs') {
      res.writeHead(200, { 'Content-Type': 'text/javascript' });
      res.end(fs.readFileSync(path.join(sourceDir, 'web/kem-client.mjs')));
    } else {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>pairing</title>');
    }
  });
  const port = await listening(page, '127.0.0.1');
  const browser = await chromium.launch({ executablePath: process.env.KEM_CHROMIUM ?? '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'] });
  try {
    const tab = await browser.newPage();
    await tab.goto(`http://127.0.0.1:${port}/`);
    const url = `kem://0123456789abcdef:${crypto.randomBytes(32).toString('base64url')}@127.0.0.4:${standIn.port}/`;
    const outcome = await tab.evaluate(async (pairingUrl) => {
      const { KemClient } = await import('/kem-client.mjs');
      const kem = new KemClient(pairingUrl);
      try {
        await kem.connect();
        return { reason: 'connected' };
      } catch (e) {
        return { reason: e.reason, message: e.message, state: kem.state };
      }
    }, url);
    assert.equal(outcome.reason, 'not-supported', JSON.stringify(outcome));
    assert.match(outcome.message, /a browser page cannot pair: a page on the network is not a secure context.*ws:\/\/127\.0\.0\.1:7890\//);
    assert.equal(outcome.state, 'closed');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(standIn.heard.connections, 0);
  } finally {
    await browser.close();
    page.closeAllConnections();
    await new Promise((resolve) => page.close(resolve));
    await standIn.close();
  }
});

test('after the engine restarts, a paired client reconnects by itself and proves itself again', async (t) => {
  const device = devices.Steady;
  const kem = client(device.url, FROM.restart, { reconnect: true, backoffMs: 100, maxBackoffMs: 300 });
  t.after(() => kem.close());
  const states = [];
  kem.on('state', (s) => states.push(s));
  await kem.connect();
  assert.equal(await host.stop(), 0);
  await until(() => kem.state === 'reconnecting', 'the loss of the engine');
  host = await startDevHost(['--no-panel'], { env: { HOME: home } });
  await until(() => kem.state === 'open', 'the reconnection', 10000);
  assert.match(host.stderr, /paired device "Steady" connected from 127\.0\.0\.16/);
  assert.equal(kem.device, 'Steady');
  assert.equal(await kem.getVersion(), '1.2.4');
  assert.deepEqual(states.filter((s) => s === 'open'), ['open', 'open']);
});
