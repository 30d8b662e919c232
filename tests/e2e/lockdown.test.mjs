// Lock-down with our own clients, as a user turns it on: kem lock makes the
// token file; the engine then lets in this user's programs without
// any token (the system tells it who calls) and refuses pages it would not
// trust locked down. Our clients send no token of their own accord: a
// stand-in listener on 7890 hears none. kem-doctor reports lock-down as kem
// status reads it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { kemPath, runKem, startDevHost, sourceDir } from './devhost.mjs';
import { KemClient, tokenUrl } from '../../web/kem-client.mjs';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kem-lockdown-'));
const tokenFile = path.join(home, 'Library', 'Application Support', 'KEM Engine', 'token');
const env = { ...process.env, HOME: home, KEM_TOOL: kemPath };
const kemTool = (...args) => runKem(args, { HOME: home });
let host;

const doctor = (...args) => spawnSync(process.execPath, [path.join(sourceDir, 'web/kem-doctor.mjs'), ...args],
  { env, encoding: 'utf8', timeout: 30000 });

// The same, without blocking this process (which may be the listener it talks to).
const doctorAsync = (...args) => new Promise((resolve) => {
  const child = spawn(process.execPath, [path.join(sourceDir, 'web/kem-doctor.mjs'), ...args], { env, stdio: 'ignore' });
  child.on('exit', resolve);
});

// The status of a raw upgrade: 101 or 403.
function upgrade(query = '', headers = {}) {
  return new Promise((resolve) => {
    const ws = new WebSocket(`ws://127.0.0.1:7890/${query}`, { headers });
    ws.on('open', () => { ws.close(); resolve(101); });
    ws.on('unexpected-response', (_req, res) => resolve(res.statusCode));
    ws.on('error', () => {});
  });
}

after(() => fs.rmSync(home, { recursive: true, force: true }));

test('a token given explicitly goes to 127.0.0.1 only', () => {
  assert.equal(tokenUrl('ws://127.0.0.1:7890/', 'abc'), 'ws://127.0.0.1:7890/?token=abc');
  assert.equal(tokenUrl('ws://localhost:7890/', 'a b&c'), 'ws://127.0.0.1:7890/?token=a+b%26c');
  for (const url of ['ws://[::1]:7890/', 'ws://10.0.0.5:7890/', 'ws://engine.example:7890/', 'ws://127.0.0.2:7890/']) {
    assert.equal(tokenUrl(url, 'abc'), null, url);
  }
});

test('with a token file in place, kem-client and kem-doctor send nothing of it to whatever holds 7890', async (t) => {
  assert.equal((await kemTool('lock')).status, 0);
  t.after(() => fs.rmSync(tokenFile, { force: true }));
  const heard = [];
  const standIn = net.createServer((socket) => {
    socket.on('data', (d) => {
      heard.push(String(d));
      if (String(d).includes('\r\n\r\n')) socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
    });
  });
  await new Promise((resolve) => standIn.listen(7890, '127.0.0.1', resolve));
  try {
    const previous = process.env.HOME;
    process.env.HOME = home;
    try {
      const kem = new KemClient(undefined, { WebSocket, reconnect: false });
      await assert.rejects(kem.connect());
      kem.close();
    } finally {
      process.env.HOME = previous;
    }
    await doctorAsync();
    await doctorAsync('--check', '--seconds', '1');
  } finally {
    await new Promise((resolve) => standIn.close(resolve));
  }
  const token = fs.readFileSync(tokenFile, 'utf8').trim();
  assert.match(token, /^[0-9a-f]{64}$/);
  assert.ok(heard.length >= 2, 'the clients reached the stand-in');
  for (const request of heard) {
    assert.doesNotMatch(request, /token=|Authorization/i);
    assert.ok(!request.includes(token));
  }
});

test('locked down, this user\'s own clients get in without a token; pages are held to the locked-down rules', async (t) => {
  host = await startDevHost(['--no-panel'], { env: { HOME: home } });
  t.after(async () => assert.equal(await host.stop(), 0));
  assert.match(doctor().stdout, /lock-down \.+ off \(kem lock turns it on\)/);
  assert.match(doctor('--lock').stderr, /--lock is kem's now: kem lock/);
  const locked = await kemTool('lock');
  assert.equal(locked.status, 0, locked.stderr);
  assert.match(locked.stdout, /^Lock-down is on\n/);
  assert.equal(fs.statSync(tokenFile).mode & 0o777, 0o600);

  assert.equal(await upgrade(), 101);  // this process runs as the engine's user
  assert.equal(await upgrade('', { Origin: 'http://localhost:5173' }), 101);
  assert.equal(await upgrade('', { Origin: 'http://kem-engine.dev' }), 403);  // the vendor over https only
  assert.equal(await upgrade('', { Origin: 'chrome-extension://abcdefghijklmnop' }), 403);  // not listed

  const kem = new KemClient(undefined, { WebSocket, reconnect: false });
  await kem.connect();
  assert.equal((await kem.getInfo()).originPolicy, 'allowlist+token');
  kem.close();

  const report = doctor();
  assert.equal(report.status, 0, report.stdout);
  assert.match(report.stdout, /lock-down \.+ on \(/);
  assert.match(report.stdout, /origin policy allowlist\+token/);
  // An extension's origin is sent as it stands (not as "null").
  const extension = doctor('--origin', 'chrome-extension://abcdefghijklmnop');
  assert.match(extension.stdout, /origin chrome-extension:\/\/abcdefghijklmnop \.* ?refused[^]*kem allow chrome-extension:\/\/abcdefghijklmnop/);
  const check = doctor('--check');
  assert.equal(check.status, 0, check.stdout);
  const python = spawnSync('python3', [path.join(sourceDir, 'examples/python-client.py'), 'get.version'],
    { env, encoding: 'utf8', timeout: 20000 });
  assert.equal(python.stdout.trim(), 'version:1.2.4', python.stderr);

  // A token file others may read: lock-down stays on, no token counts, and the doctor (through kem) says why.
  fs.chmodSync(tokenFile, 0o644);
  const broken = doctor();
  assert.equal(broken.status, 1);
  assert.match(broken.stdout, /lock-down \.+ on, but .*may be read or written by others \(mode 644/);
  // origins.txt others may change is not read while locked down; the doctor says so.
  fs.chmodSync(tokenFile, 0o600);
  const list = path.join(path.dirname(tokenFile), 'origins.txt');
  fs.writeFileSync(list, 'chrome-extension://abcdefghijklmnop\n');
  fs.chmodSync(list, 0o644);
  assert.equal(await upgrade('', { Origin: 'chrome-extension://abcdefghijklmnop' }), 101);
  fs.chmodSync(list, 0o666);
  assert.equal(await upgrade('', { Origin: 'chrome-extension://abcdefghijklmnop' }), 403);
  assert.match(doctor().stdout, /origins\.txt \.+ not read while locked down: .*may be written by others/);

  // Without kem at hand, the doctor points to it.
  const withoutKem = spawnSync(process.execPath, [path.join(sourceDir, 'web/kem-doctor.mjs')],
    { env: { ...env, KEM_TOOL: path.join(home, 'no-kem-here') }, encoding: 'utf8', timeout: 30000 });
  assert.match(withoutKem.stdout, /lock-down, origins\.txt \.+ ask kem status/);

  assert.match((await kemTool('unlock')).stdout, /^Lock-down is off/);
  assert.equal(fs.existsSync(tokenFile), false);
  assert.equal(await upgrade('', { Origin: 'http://kem-engine.dev' }), 101);
});
