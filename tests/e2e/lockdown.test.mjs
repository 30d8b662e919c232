// Lock-down with our own clients, as a user turns it on: kem lock makes the
// token file, which is only the switch; the engine then lets in this user's
// programs (the system tells it who calls) and refuses pages it would not
// trust locked down, and another account's program whatever token it brings:
// such a program pairs instead (kem pair NAME --local). Our clients take no
// token and send none: a stand-in listener on 7890 hears none. kem-doctor
// reports lock-down as kem status reads it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { copyForAnotherAccount, kemPath, runKem, runProgram, startDevHost, sourceDir } from './devhost.mjs';
import { KemClient } from '../../web/kem-client.mjs';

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

test('our clients take no token: kem-client throws at construction, kem-doctor --token is a usage error', () => {
  assert.throws(() => new KemClient(undefined, { token: '5f0c8a1e9b7d4c3a2f1e0d9c8b7a6f5e' }),
    /tokens are no longer accepted\. Pair the program instead: .*kem pair NAME --local/);
  assert.equal(new KemClient(undefined, { token: undefined }).url, 'ws://127.0.0.1:7890/');
  const run = doctor('--token', '5f0c8a1e9b7d4c3a2f1e0d9c8b7a6f5e');
  assert.equal(run.status, 2);
  assert.equal(run.stdout, '');
  assert.match(run.stderr, /^kem-doctor: --token: tokens are no longer accepted\. Pair the program instead: kem pair NAME --local/);
  assert.doesNotMatch(run.stderr, /--token TOKEN/);  // nor offered in the usage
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
  assert.match(broken.stdout, /→ Lock-down stays on until it is mended \(programs of this user and paired devices still get in\)/);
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

// An upgrade to 127.0.0.1:7890 from another account, as a program there would
// make it: the status line of the answer to each request (a query, a header).
const upgradeAsScript = `
const net = require('node:net');
const ask = (target, extra) => new Promise((resolve) => {
  const socket = net.connect(7890, '127.0.0.1', () => socket.write('GET ' + target + ' HTTP/1.1\\r\\nHost: 127.0.0.1:7890\\r\\n'
    + 'Upgrade: websocket\\r\\nConnection: Upgrade\\r\\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\n'
    + 'Sec-WebSocket-Version: 13\\r\\n' + extra + '\\r\\n'));
  let head = '';
  socket.on('data', (d) => { head += d; if (head.includes('\\r\\n')) { socket.destroy(); resolve(head.split('\\r\\n')[0]); } });
  socket.on('close', () => resolve(head.split('\\r\\n')[0] || 'closed'));
});
const token = process.argv[1];
(async () => {
  for (const [target, extra] of [['/', ''], ['/?token=' + token, ''], ['/', 'Authorization: Bearer ' + token + '\\r\\n']]) {
    console.log(await ask(target, extra));
  }
})();
`;

const asNobody = { uid: 65534, gid: 65534, cwd: os.tmpdir() };
const run = (program, args, options) => runProgram(program, args, { ...options, env: { PATH: process.env.PATH } });

test('locked down, another account\'s program is refused whatever token it brings, and gets in paired', {
  skip: process.getuid?.() !== 0 && 'needs root, to run a program as nobody',
}, async (t) => {
  assert.equal((await kemTool('lock')).status, 0);
  t.after(async () => assert.match((await kemTool('unlock')).stdout, /^Lock-down is off/));
  const token = fs.readFileSync(tokenFile, 'utf8').trim();
  const paired = await kemTool('pair', 'Other account', '--local', '--scopes', 'read', '--json');
  assert.equal(paired.status, 0, paired.stderr);
  const other = await startDevHost(['--no-panel'], { env: { HOME: home } });
  t.after(async () => assert.equal(await other.stop(), 0));

  // The token in the query or as a bearer counts for nothing: 403 as without it.
  const asked = await run(process.execPath, ['-e', upgradeAsScript, token], asNobody);
  assert.equal(asked.stdout, 'HTTP/1.1 403 Forbidden\n'.repeat(3), asked.stderr);
  // This process (the engine's user) gets in, so the answer above is the account's, not the engine's.
  assert.equal(await upgrade(), 101);

  // The same account, paired for this computer, gets in with the device's scopes.
  const python = '/usr/bin/python3';
  const hasCrypto = spawnSync(python, ['-c', 'import cryptography'], { stdio: 'ignore' }).status === 0;
  if (!hasCrypto) return t.diagnostic('the paired part needs /usr/bin/python3 with python3-cryptography');
  const example = copyForAnotherAccount(path.join(sourceDir, 'examples/python-client.py'));
  const device = await run(python, [example, '--pair', '-', 'get.info'], { ...asNobody, input: paired.json.url });
  assert.equal(device.status, 0, device.stderr);
  assert.match(device.stdout, /^info:\{"engine":"KEM Engine".*"originPolicy":"allowlist\+token".*"scopes":\["read"\],"device":"Other account"\}\n$/);
  return undefined;
});
