// kem and this computer's files, with the engine's rules: what an origin gets,
// origins.txt edited line by line, lock-down's token made and removed, and the
// token text's shared table of cases read through kem. POSIX file modes:
// Linux only (the Windows build's access lists are not kept by Wine).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { filesIn, runKem, sourceDir, startDevHost } from './devhost.mjs';

// A fresh HOME, its engine folder, and kem run with it on a port nobody holds
// (so only the files answer).
async function freshHome(t) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kem-files-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  const folder = path.join(home, 'Library', 'Application Support', 'KEM Engine');
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  const kem = (...args) => runKem([...args, '--port', String(port)], { HOME: home });
  return { home, folder, kem, list: path.join(folder, 'origins.txt'), token: path.join(folder, 'token') };
}

const ALL = ['read', 'switch', 'exec', 'diag'];

test('kem origin: what a page or an extension at an origin gets, in both modes', async (t) => {
  const { folder, list, kem } = await freshHome(t);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(list, 'panel.example read   # the tally page\nhttp://localhost read\nchrome-extension://abcdefgh\n');
  const cases = [
    { what: 'loopback, narrowed by a full origin', origin: 'http://localhost:5173/app', sent: 'http://localhost:5173',
      open: [true, ['read'], 2], locked: [true, ['read'], 2] },
    { what: 'loopback over https: the http entry matches unless locked down, and caps the group either way',
      origin: 'https://localhost', sent: 'https://localhost', open: [true, ['read'], 2], locked: [true, ['read'], 2] },
    { what: 'another loopback name: capped with its group', origin: 'http://127.0.0.1:8080', sent: 'http://127.0.0.1:8080',
      open: [true, ['read'], 2], locked: [true, ['read'], 2] },
    { what: 'vendor over https', origin: 'https://app.kem-engine.dev', sent: 'https://app.kem-engine.dev',
      open: [true, ALL, 0], locked: [true, ALL, 0] },
    { what: 'vendor over http', origin: 'http://kem-engine.dev:80', sent: 'http://kem-engine.dev',
      open: [true, ALL, 0], locked: [false, [], 0] },
    { what: 'listed, with its scopes', origin: 'HTTPS://Panel.Example:443', sent: 'https://panel.example',
      open: [true, ['read'], 1], locked: [true, ['read'], 1] },
    { what: 'listed, over plain http', origin: 'http://panel.example', sent: 'http://panel.example',
      open: [true, ['read'], 1], locked: [false, [], 0] },
    { what: 'unlisted', origin: 'https://evil.example', sent: 'https://evil.example',
      open: [false, [], 0], locked: [false, [], 0] },
    { what: 'a listed extension', origin: 'chrome-extension://abcdefgh', sent: 'chrome-extension://abcdefgh',
      open: [true, ALL, 3], locked: [true, ALL, 3] },
    { what: 'an unlisted extension', origin: 'chrome-extension://zzzz', sent: 'chrome-extension://zzzz',
      open: [true, ALL, 0], locked: [false, [], 0] },
  ];
  const verdict = ([allowed, scopes, line]) => ({ allowed, scopes, line });
  for (const c of cases) {
    const run = await kem('origin', c.origin, '--json');
    assert.equal(run.status, c.open[0] ? 0 : 1, `${c.what}: ${run.stderr}`);
    assert.equal(run.json.origin, c.sent, c.what);
    assert.equal(run.json.lockdown, false);
    assert.deepEqual({ ...run.json.verdict, why: undefined }, { ...verdict(c.open), why: undefined }, c.what);
    assert.deepEqual({ ...run.json.lockedDown, why: undefined }, { ...verdict(c.locked), why: undefined }, c.what);
    assert.equal(run.json.engine, null);
  }
  const refused = await kem('origin', 'https://evil.example');
  assert.match(refused.stdout, /gets in \.+ no: not listed\n[^]*→ kem allow https:\/\/evil\.example\n/);
});

test('kem allow and deny edit origins.txt line by line, keeping every other line and comment', async (t) => {
  const { folder, list, kem } = await freshHome(t);
  fs.mkdirSync(folder, { recursive: true });
  const original = '# our panels\r\npanel.example read  # the tally\r\n\r\n*.studio.example\r\n';
  fs.writeFileSync(list, original);

  const added = await kem('allow', 'https://desk.example/index.html', '--scopes', 'read, switch', '--json');
  assert.equal(added.status, 0, added.stdout);
  assert.deepEqual({ ...added.json, file: undefined }, {
    verb: 'allow', done: true, file: undefined, line: 5, written: 'https://desk.example read switch', added: true,
    origin: 'https://desk.example', verdict: { allowed: true, scopes: ['read', 'switch'], line: 5, why: 'origins.txt line 5' } });
  assert.equal(fs.readFileSync(list, 'utf8'), `${original}https://desk.example read switch\r\n`);

  // Again, with other scopes: the same line is rewritten, its comment kept.
  const rewritten = await kem('allow', 'panel.example', '--scopes', 'exec');
  assert.equal(rewritten.status, 0, rewritten.stdout);
  assert.match(rewritten.stdout, /^Rewrote line 2 of .*: panel\.example exec\n/);
  assert.equal(fs.readFileSync(list, 'utf8'),
    '# our panels\r\npanel.example exec  # the tally\r\n\r\n*.studio.example\r\nhttps://desk.example read switch\r\n');

  const denied = await kem('deny', 'https://desk.example', '--json');
  assert.equal(denied.status, 0, denied.stdout);
  assert.deepEqual(denied.json.removedLines, [5]);
  assert.equal(denied.json.verdict.allowed, false);
  await kem('allow', 'panel.example', '--scopes', 'read');
  assert.equal(fs.readFileSync(list, 'utf8'), original);

  // Denying what a wider line still lets in says which line, and exits 1.
  const still = await kem('deny', 'https://a.studio.example');
  assert.equal(still.status, 1);
  assert.match(still.stdout, /lists no https:\/\/a\.studio\.example: nothing removed[^]*Line 4 \(\*\.studio\.example\) still lets it in: kem deny \*\.studio\.example/);
  const builtIn = await kem('deny', 'localhost');
  assert.equal(builtIn.status, 1);
  assert.match(builtIn.stdout, /built in \(loopback\), which cannot be taken away; kem allow localhost --scopes read/);
  assert.equal(fs.readFileSync(list, 'utf8'), original);

  // No file yet: kem makes it, with a heading that says what it is.
  fs.rmSync(list);
  assert.equal((await kem('allow', 'chrome-extension://abcdefgh')).status, 0);
  assert.match(fs.readFileSync(list, 'utf8'), /^# Origins allowed to connect to KEM Engine[^]*\nchrome-extension:\/\/abcdefgh\n$/);
  assert.equal(fs.statSync(list).mode & 0o777, 0o644);
  assert.deepEqual(filesIn(folder), ['origins.txt'], 'nothing left beside it');
});

test('kem status names each line of origins.txt, and the invalid ones', async (t) => {
  const { folder, list, kem } = await freshHome(t);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(list, '# ours\nhttps://panel.example read\n*.studio.example\nbad.example reed\n');
  const run = await kem('status', '--json');
  assert.deepEqual(run.json.allowlist.lines.map((l) => [l.line, l.entry, l.scopes, l.valid]), [
    [2, 'https://panel.example', ['read'], true],
    [3, '*.studio.example', ALL, true],
    [4, 'bad.example', [], false],
  ]);
  assert.match(run.json.allowlist.lines[2].meaning, /^ignored: "reed"/);
  assert.ok(run.json.problems.some((p) => /^origins\.txt line 4 is ignored/.test(p)));
  const human = await kem('status');
  assert.match(human.stdout, /line 4: bad\.example reed\n {6}ignored: "reed"[^\n]*\n {4}→ Mend the line, or take it out: kem deny bad\.example\n/);
});

test('kem lock makes the token for this user alone, whole and never through a planted file; kem unlock removes it', async (t) => {
  const { folder, token, kem } = await freshHome(t);
  // Files planted where a careless writer would write: the target itself as a
  // link to another file, and links at the names a temporary file might take.
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const victim = path.join(folder, '..', 'victim.txt');
  fs.writeFileSync(victim, 'untouched\n');
  fs.symlinkSync(victim, token);
  for (const name of ['token.tmp', '.token.tmp', 'token.new']) fs.symlinkSync(victim, path.join(folder, name));

  const locked = await kem('lock', '--json');
  assert.equal(locked.status, 0, locked.stdout);
  assert.equal(fs.readFileSync(victim, 'utf8'), 'untouched\n');
  const info = fs.lstatSync(token);
  assert.ok(info.isFile(), 'the link was replaced by the file itself');
  assert.equal(info.mode & 0o777, 0o600);
  assert.equal(fs.statSync(folder).mode & 0o077, 0);
  const text = fs.readFileSync(token, 'utf8');
  assert.match(text, /^[0-9a-f]{64}\n$/);  // 256 bits
  assert.equal(locked.json.fingerprint, crypto.createHash('sha1').update(text.trim()).digest('hex').slice(0, 12));
  assert.deepEqual(fs.readdirSync(folder).sort(), ['.token.tmp', 'token', 'token.new', 'token.tmp'], 'no temporary file left');

  const status = await kem('status', '--json');
  assert.deepEqual({ ...status.json.lockdown, file: undefined },
    { on: true, file: undefined, usable: true, problem: '', tokenChars: 64, fingerprint: locked.json.fingerprint, folderAbove: '' });
  // Locking again makes a new token.
  const again = await kem('lock');
  assert.match(again.stdout, /^Lock-down is on with a new token\n[^]*Programs that were given the old token need the new one/);
  assert.notEqual(fs.readFileSync(token, 'utf8'), text);

  // A token file others may read: on, unusable, and kem says why.
  fs.chmodSync(token, 0o644);
  const broken = await kem('status');
  assert.match(broken.stdout, /lock-down \.+ on, but .*may be read or written by others \(mode 644/);

  const unlocked = await kem('unlock');
  assert.equal(unlocked.status, 0);
  assert.match(unlocked.stdout, /^Lock-down is off: .*token removed\n/);
  assert.equal(fs.existsSync(token), false);
  assert.match((await kem('unlock')).stdout, /^Lock-down was off: there is no /);
});

test('the token text: the shared table of cases, read through kem (the engine\'s own code)', async (t) => {
  const { folder, token, kem } = await freshHome(t);
  const table = JSON.parse(fs.readFileSync(path.join(sourceDir, 'tests/cases/token-text.json'), 'utf8'));
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  for (const c of table.cases) {
    fs.writeFileSync(token, c.text, { mode: 0o600 });
    const { lockdown } = (await kem('status', '--json')).json;
    assert.equal(lockdown.on, true, c.what);
    if (c.token === null) {
      assert.equal(lockdown.fingerprint, '', c.what);
      assert.equal(lockdown.usable, false, c.what);
    } else {
      assert.equal(lockdown.tokenChars, Buffer.byteLength(c.token), c.what);
      assert.equal(lockdown.fingerprint, crypto.createHash('sha1').update(c.token).digest('hex').slice(0, 12), c.what);
      assert.equal(lockdown.usable, Buffer.byteLength(c.token) >= 32, c.what);
    }
  }
});

test('locked down by kem, the running engine lets this user in and holds pages to the locked-down rules', async (t) => {
  const { home, kem } = await freshHome(t);
  const host = await startDevHost(['--no-panel'], { env: { HOME: home } });
  t.after(async () => assert.equal(await host.stop(), 0));
  const upgrade = (origin) => new Promise((resolve) => {
    const ws = new WebSocket('ws://127.0.0.1:7890/', origin ? { headers: { Origin: origin } } : {});
    ws.on('open', () => { ws.close(); resolve(101); });
    ws.on('unexpected-response', (_req, res) => resolve(res.statusCode));
    ws.on('error', () => {});
  });
  assert.equal(await upgrade('http://kem-engine.dev'), 101);
  assert.equal((await kem('lock')).status, 0);
  assert.equal(await upgrade(), 101);
  assert.equal(await upgrade('http://kem-engine.dev'), 403);
  const origin = await runKem(['origin', 'http://kem-engine.dev', '--json'], { HOME: home });
  assert.deepEqual(origin.json.engine, { status: 403, agrees: true });
  assert.equal(origin.status, 1);
  const status = await runKem(['status', '--json'], { HOME: home });
  assert.equal(status.json.engine.originPolicy, 'allowlist+token');
  assert.equal(status.status, 0, status.stdout);
  assert.equal((await kem('unlock')).status, 0);
  assert.equal(await upgrade('http://kem-engine.dev'), 101);
});

test('kem run as another account says first that the engine is another account\'s, and asks it nothing', {
  skip: process.getuid?.() !== 0 && 'needs root, to run kem as nobody',
}, async (t) => {
  const { home, kem } = await freshHome(t);
  assert.equal((await kem('lock')).status, 0);
  const host = await startDevHost(['--no-panel'], { env: { HOME: home } });
  t.after(async () => assert.equal(await host.stop(), 0));
  // nobody's own home, with nothing in it: the engine's files are not nobody's to read.
  const otherHome = fs.mkdtempSync(path.join(os.tmpdir(), 'kem-nobody-'));
  t.after(() => fs.rmSync(otherHome, { recursive: true, force: true }));
  fs.chownSync(otherHome, 65534, 65534);
  const nobody = { uid: 65534, gid: 65534 };
  const says = 'another account holds 127.0.0.1:7890 (uid 0 (root))';

  const status = await runKem(['status', '--json'], { HOME: otherHome }, nobody);
  assert.equal(status.status, 1, status.stderr);
  assert.equal(status.json.problems[0], says);
  assert.equal(status.json.engine, null);
  assert.equal(status.json.answer, '', 'not asked');
  const told = await runKem(['status'], { HOME: otherHome }, nobody);
  assert.match(told.stdout, /whose listener \.+ another account holds 127\.0\.0\.1:7890 \(uid 0 \(root\)\)/);
  assert.match(told.stdout, /If your editing host runs as that\n {4}→ account, run kem as that account/);
  const check = await runKem(['check', '--seconds', '1', '--json'], { HOME: otherHome }, nobody);
  assert.equal(check.status, 1);
  assert.equal(check.json.listener, says);
  assert.match(check.json.results[0].wanted, /^a listener of this user; another account holds/);

  // The same kem as the engine's own user gets in.
  const own = await runKem(['status', '--json'], { HOME: home });
  assert.equal(own.status, 0, own.stdout);
  assert.equal(own.json.engine.originPolicy, 'allowlist+token');
});

test('kem lan, pair, devices and unpair: the files the user\'s alone, the key shown once and never listed', async (t) => {
  const { home, folder, kem: kemAtFreePort } = await freshHome(t);
  // lan on takes --port for its own: the others get the free one.
  const kem = (...args) => (args[0] === 'lan' ? runKem(args, { HOME: home }) : kemAtFreePort(...args));
  const file = (name) => path.join(folder, name);
  const off = await kem('status', '--json');
  assert.deepEqual(off.json.network, { on: false, address: null, port: null, problem: '', devices: [] });

  const on = await kem('lan', 'on', '--address', '127.0.0.2', '--port', '7990', '--json');
  assert.equal(on.status, 0, on.stdout);
  assert.deepEqual(on.json, { verb: 'lan', on: true, done: true, address: '127.0.0.2', port: 7990 });
  assert.equal(fs.statSync(file('network')).mode & 0o777, 0o600);
  assert.match(fs.readFileSync(file('network'), 'utf8'), /\naddress 127\.0\.0\.2\nport 7990\n$/);

  const desk = await kem('pair', 'Desk 2', '--scopes', 'read,switch', '--json');
  assert.equal(desk.status, 0, desk.stdout);
  assert.deepEqual(Object.keys(desk.json), ['name', 'device', 'key', 'url', 'scopes']);
  assert.match(desk.json.device, /^[0-9a-f]{16}$/);
  assert.match(desk.json.key, /^[A-Za-z0-9_-]{43}$/);
  assert.equal(Buffer.from(desk.json.key, 'base64url').length, 32);
  assert.equal(desk.json.url, `kem://${desk.json.device}:${desk.json.key}@127.0.0.2:7990/`);
  assert.deepEqual(desk.json.scopes, ['read', 'switch']);
  assert.equal(fs.statSync(file('devices')).mode & 0o777, 0o600);
  const local = await kem('pair', 'Service', '--local');
  assert.match(local.stdout, /^Paired: Service \(read, switch, exec, diag\)\n[^]*\n {4}kem:\/\/[0-9a-f]{16}:[A-Za-z0-9_-]{43}@127\.0\.0\.1:7890\/\n/);

  // Listed, with where each was seen, but never its key.
  const listed = await kem('devices', '--json');
  assert.deepEqual(listed.json.devices.map((d) => [d.name, d.scopes, d.lastAddress]),
    [['Desk 2', ['read', 'switch'], null], ['Service', ['read', 'switch', 'exec', 'diag'], null]]);
  for (const run of [listed, await kem('devices'), await kem('status'), await kem('status', '--json')])
    assert.ok(!run.stdout.includes(desk.json.key), 'a key was shown');
  const status = await kem('status', '--json');
  assert.deepEqual({ ...status.json.network, devices: status.json.network.devices.length },
    { on: true, address: '127.0.0.2', port: 7990, problem: '', devices: 2 });

  // Paired again under its name: a new key, the old one gone.
  const again = await kem('pair', 'Desk 2', '--json');
  assert.notEqual(again.json.key, desk.json.key);
  assert.ok(!fs.readFileSync(file('devices'), 'utf8').includes(desk.json.key));
  assert.equal((await kem('devices', '--json')).json.devices.length, 2);

  const unpaired = await kem('unpair', 'Desk 2');
  assert.equal(unpaired.status, 0);
  assert.match(unpaired.stdout, /^Unpaired: Desk 2\n/);
  const missing = await kem('unpair', 'Desk 2');
  assert.equal(missing.status, 1);
  assert.match(missing.stderr, /no device is paired as "Desk 2"/);
  for (const [args, says] of [[['pair', ''], /a device needs a name/], [['pair', 'x', '--scopes', 'read,fly'], /--scopes/],
    [['lan', 'maybe'], /on or off/], [['lan', 'on', '--address', 'example.com'], /IPv4/], [['lan', 'on', '--port', '7890'], /7890/]]) {
    const run = await kem(...args);
    assert.equal(run.status, 2, args.join(' '));
    assert.match(run.stderr, says);
  }
  // A devices file others may read gives no device, and kem says so.
  fs.chmodSync(file('devices'), 0o644);
  const shared = await kem('status', '--json');
  assert.equal(shared.status, 1);
  assert.ok(shared.json.problems.some((p) => /^the devices file is not read \(no device gets in\): .*may be read or written by others/.test(p)));
  assert.equal((await kem('pair', 'Third')).status, 1);
  fs.chmodSync(file('devices'), 0o600);

  const lanOff = await kem('lan', 'off');
  assert.match(lanOff.stdout, /^KEM Engine is off the network\n/);
  assert.equal(fs.existsSync(file('network')), false);
});

test('kem pair and unpair at the same time lose nothing: each reads and writes the devices file under a lock', async (t) => {
  const { home } = await freshHome(t);
  const kem = (...args) => runKem(args, { HOME: home });
  const made = await Promise.all(Array.from({ length: 8 }, (_, i) => kem('pair', `Desk ${i}`, '--json')));
  for (const run of made) assert.equal(run.status, 0, run.stderr);
  const names = (await kem('devices', '--json')).json.devices.map((d) => d.name).sort();
  assert.deepEqual(names, Array.from({ length: 8 }, (_, i) => `Desk ${i}`));
  // An unpair beside a pair: the device unpaired stays unpaired, the new one stays paired.
  for (let round = 0; round < 4; round += 1) {
    const [paired, unpaired] = await Promise.all([kem('pair', `New ${round}`), kem('unpair', `Desk ${round}`)]);
    assert.equal(paired.status, 0, paired.stderr);
    assert.equal(unpaired.status, 0, unpaired.stderr);
    const now = (await kem('devices', '--json')).json.devices.map((d) => d.name);
    assert.ok(!now.includes(`Desk ${round}`), `Desk ${round} came back: ${now}`);
    assert.ok(now.includes(`New ${round}`), `New ${round} was lost: ${now}`);
  }
});
