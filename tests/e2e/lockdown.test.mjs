// Lock-down with our own clients, as a user turns it on: kem-doctor --lock
// makes the token file, the engine then refuses a client without an Origin
// that lacks the token, and kem-client, kem-doctor --check and the Python
// example find the token by themselves. A token file others may read lets
// nobody in, and kem-doctor says why; --unlock ends it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { startDevHost, sourceDir } from './devhost.mjs';
import { KemClient } from '../../web/kem-client.mjs';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kem-lockdown-'));
const tokenFile = path.join(home, 'Library', 'Application Support', 'KEM Engine', 'token');
const env = { ...process.env, HOME: home };
let host;
let previousHome;

const doctor = (...args) => spawnSync(process.execPath, [path.join(sourceDir, 'web/kem-doctor.mjs'), ...args],
  { env, encoding: 'utf8', timeout: 30000 });

// The status line of a raw upgrade with no Origin: 101 or 403.
function upgrade(query = '') {
  return new Promise((resolve) => {
    const ws = new WebSocket(`ws://127.0.0.1:7890/${query}`);
    ws.on('open', () => { ws.close(); resolve(101); });
    ws.on('unexpected-response', (_req, res) => resolve(res.statusCode));
    ws.on('error', () => {});
  });
}

before(async () => {
  previousHome = process.env.HOME;
  process.env.HOME = home;  // kem-client in this process reads the token from here
  host = await startDevHost(['--no-panel'], { env: { HOME: home } });
});
after(async () => {
  process.env.HOME = previousHome;
  assert.equal(await host.stop(), 0);
  fs.rmSync(home, { recursive: true, force: true });
});

test('kem-doctor --lock turns lock-down on with a token for this user alone, and our clients find it', async () => {
  assert.match(doctor().stdout, /lock-down \.+ off \(no token file\)/);
  const locked = doctor('--lock');
  assert.equal(locked.status, 0, locked.stderr);
  assert.match(locked.stdout, /Lock-down is on/);
  const stat = fs.statSync(tokenFile);
  assert.equal(stat.mode & 0o777, 0o600);
  const token = fs.readFileSync(tokenFile, 'utf8').trim();
  assert.match(token, /^[0-9a-f]{64}$/);  // 256 bits

  assert.equal(await upgrade(), 403);
  assert.equal(await upgrade(`?token=${'0'.repeat(64)}`), 403);
  assert.equal(await upgrade(`?token=${token}`), 101);

  // kem-client in Node: the token read from the engine's folder.
  const kem = new KemClient(undefined, { WebSocket, reconnect: false });
  await kem.connect();
  assert.equal((await kem.getInfo()).originPolicy, 'allowlist+token');
  kem.close();
  // Given another token, it is refused, and says why.
  const wrong = new KemClient(undefined, { WebSocket, reconnect: false, token: 'not-the-token' });
  await assert.rejects(wrong.connect(), (e) => e.reason === 'origin-refused' && /lock-down/.test(e.message));

  // kem-doctor, and its --check, with the token; the Python example too.
  const report = doctor();
  assert.equal(report.status, 0, report.stdout);
  assert.match(report.stdout, /lock-down \.+ on \(/);
  assert.match(report.stdout, /origin policy allowlist\+token/);
  const check = doctor('--check');
  assert.equal(check.status, 0, check.stdout);
  const python = spawnSync('python3', [path.join(sourceDir, 'examples/python-client.py'), 'get.version'],
    { env, encoding: 'utf8', timeout: 20000 });
  assert.equal(python.stdout.trim(), 'version:1.2.4', python.stderr);
});

test('a token file others may read lets nobody in without an Origin, and kem-doctor says why; --unlock ends it', async () => {
  fs.chmodSync(tokenFile, 0o644);
  const token = fs.readFileSync(tokenFile, 'utf8').trim();
  assert.equal(await upgrade(`?token=${token}`), 403);
  const report = doctor();
  assert.equal(report.status, 1);
  assert.match(report.stdout, /lock-down \.+ on, but the token file may be read or written by others \(mode 644/);
  const unlocked = doctor('--unlock');
  assert.match(unlocked.stdout, /Lock-down is off/);
  assert.equal(fs.existsSync(tokenFile), false);
  assert.equal(await upgrade(), 101);
  assert.match(doctor('--unlock').stdout, /Lock-down was off/);
});
