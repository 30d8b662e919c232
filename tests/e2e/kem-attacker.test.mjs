// kem as another account on this computer would attack it: a listener of that
// account on the engine's port that claims to be the engine, a listener whose
// replies carry terminal escapes, bytes that are not UTF-8 or frames without
// end, an origins.txt with the same, an engine folder with a planted link or
// in another account's hands. kem must vouch for nothing it cannot prove,
// print nothing that acts on the terminal, and end with its own exit status.
// Linux build (POSIX accounts, modes and links); the parts that run a program
// as nobody need root, as CI has.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { isUtf8 } from 'node:buffer';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { copyForAnotherAccount, filesIn, freePort, runKem, sourceDir } from './devhost.mjs';

const underWine = process.env.KEM_EXPECT_PLATFORM === 'win';
const asRoot = process.getuid?.() === 0;
const nobody = { uid: 65534, gid: 65534 };
const listenerScript = path.join(sourceDir, 'tests/e2e/hostile-listener.mjs');


// The hostile listener in MODE, as this account or as another (as).
async function startListener(t, mode, as = {}) {
  const script = as.uid !== undefined ? copyForAnotherAccount(listenerScript) : listenerScript;
  const port = await freePort();
  const child = spawn(process.execPath, [script, mode, String(port)], { stdio: ['ignore', 'pipe', 'inherit'], ...as });
  t.after(() => child.kill('SIGKILL'));
  const lines = [];
  const reader = readline.createInterface({ input: child.stdout });
  await new Promise((resolve, reject) => {
    reader.on('line', (line) => { lines.push(line); if (line.startsWith('listening')) resolve(); });
    child.on('exit', (code) => reject(new Error(`the listener ended (${code})`)));
  });
  return { port, connections: () => lines.filter((l) => l === 'connection').length };
}

// A fresh HOME with its engine folder.
function freshHome(t) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kem-attacked-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  const folder = path.join(home, 'Library', 'Application Support', 'KEM Engine');
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  return { home, folder, list: path.join(folder, 'origins.txt') };
}

// Nothing in what a program printed may act on a terminal: no control byte
// but the line end, no C1 control, no bidirectional override, and nothing
// that is not UTF-8.
function assertNothingActs(run, what) {
  assert.ok(isUtf8(run.raw), `${what}: all UTF-8`);
  const text = run.raw.toString();
  const found = /[\x00-\x09\x0b-\x1f\x7f\u0080-\u009f\u061c\u200b-\u200f\u202a-\u202e\u2066-\u2069]/.exec(text);
  assert.equal(found, null, `${what}: ${JSON.stringify(found?.[0])} at ${found?.index} in ${JSON.stringify(text.slice(0, 400))}`);
}

function runDoctor(args) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [path.join(sourceDir, 'web/kem-doctor.mjs'), ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => out.push(d));
    child.on('close', (status) => resolve({ status, raw: Buffer.concat(out) }));
  });
}

test('kem vouches for no listener of another account, and does not talk to it', {
  skip: (underWine && 'Linux accounts') || (!asRoot && 'needs root, to run a listener as nobody'),
}, async (t) => {
  const listener = await startListener(t, 'engine', nobody);
  const port = String(listener.port);
  const where = `127.0.0.1:${port}`;
  const says = `another account holds ${where} (uid 65534 (nobody))`;

  const status = await runKem(['status', '--json', '--port', port]);
  assert.equal(status.status, 1, status.stdout);
  assert.equal(status.json.problems[0], says);
  assert.equal(status.json.engine, null);
  assert.equal(status.json.listening, true);
  assert.deepEqual(status.json.owner, { account: 'another', why: 'uid 65534 (nobody)' });
  const human = await runKem(['status', '--port', port]);
  assert.match(human.stdout, new RegExp(`^KEM Engine on ${where}\\n {2}whose listener \\.+ ${says.replace(/[()]/g, '\\$&')}: node \\(pid \\d+\\)\\n`));
  assert.match(human.stdout, /→ Programs of yours that connect there reach that account's program/);
  assert.doesNotMatch(human.stdout, /All is well|KEM Engine 1\.2\.4/);

  const check = await runKem(['check', '--seconds', '1', '--json', '--port', port]);
  assert.equal(check.status, 1);
  assert.equal(check.json.listener, says);
  assert.deepEqual(check.json.results.map((r) => [r.command, r.ok]), [['connect', false]]);
  assert.match(check.json.results[0].wanted, /^a listener of this user; another account holds/);
  const table = await runKem(['check', '--seconds', '1', '--port', port]);
  assert.match(table.stdout, /Not proven to be your engine: another account holds/);
  assert.doesNotMatch(table.stdout, /every reply is as documented/);

  const origin = await runKem(['origin', 'https://panel.example', '--json', '--port', port]);
  assert.equal(origin.json.engine, null);
  assert.equal(origin.json.listener, says);
  assert.equal(listener.connections(), 0, 'kem never connected to it');
});

test('what a listener sends never reaches the terminal as it was sent', { skip: underWine && 'Linux build' }, async (t) => {
  for (const mode of ['escapes', 'bad-utf8']) {
    await t.test(mode, async (t) => {
      const { port } = await startListener(t, mode);
      const p = String(port);
      for (const args of [['status'], ['status', '--json'], ['check', '--seconds', '1'], ['check', '--seconds', '1', '--json'],
        ['origin', 'https://panel.example']]) {
        const run = await runKem([...args, '--port', p]);
        assert.ok(run.status === 0 || run.status === 1, `kem ${args.join(' ')} ended with ${run.status}: ${run.stderr}`);
        assertNothingActs(run, `kem ${args.join(' ')}`);
        if (args.includes('--json')) {
          assert.ok(run.json, `kem ${args.join(' ')} --json is JSON`);
          assert.match(run.raw.toString(), /^[\x0a\x20-\x7e]*$/, 'JSON output in ASCII');
        }
      }
      const status = await runKem(['status', '--port', p]);
      if (mode === 'escapes') {
        // Made visible, so a person sees what the listener tried.
        assert.match(status.stdout, /KEM Engine 1\.2\.4\\x1b\]0;owned\\x07\\x1b\]52;c;/);
        assert.match((await runKem(['status', '--json', '--port', p])).json.engine.version, /^1\.2\.4\x1b\]0;owned/);
      } else {
        // Not JSON, so not the engine; its bytes shown replaced.
        assert.match(status.stdout, /a WebSocket server that is not KEM Engine/);
        assert.match((await runKem(['check', '--seconds', '1', '--port', p])).stdout, /came "version:1\.2\.4\uFFFD\uFFFD/);
      }
      const file = path.join(os.tmpdir(), `kem-report-${process.pid}-${mode}.json`);
      t.after(() => fs.rmSync(file, { force: true }));
      const report = await runKem(['check', '--seconds', '1', '--json', file, '--port', p]);
      assertNothingActs(report, 'kem check --json FILE');
      assert.ok(JSON.parse(fs.readFileSync(file, 'utf8')).results.length > 5);
      for (const args of [['--check'], []]) {
        const doctor = await runDoctor(['--url', `ws://127.0.0.1:${p}`, ...args]);
        assert.ok(doctor.status === 0 || doctor.status === 1, `kem-doctor ${args} ended with ${doctor.status}`);
        assertNothingActs(doctor, `kem-doctor ${args.join(' ')}`);
      }
    });
  }
});

test('a listener that sends 16 MiB frames without end cannot hold kem', { skip: underWine && 'Linux build' }, async (t) => {
  const { port } = await startListener(t, 'flood');
  const check = await runKem(['check', '--seconds', '1', '--json', '--port', String(port)]);
  assert.equal(check.status, 1, check.stderr);
  const results = check.json.results;
  assert.ok(results.length >= 7, JSON.stringify(results.map((r) => r.request)));
  for (const r of results) {
    assert.equal(r.ok, false, r.request);
    // What the report carries of it is bounded too.
    assert.ok(JSON.stringify(r.replies).length < 200 * 1024, r.request);
  }
  // A request whose reply has several messages stops at the bound.
  assert.equal(results.find((r) => r.request === 'get.commands').wanted, 'a reply within 16 MiB');
  assert.match(results.find((r) => r.request === 'vitals.subscribe').wanted, /not more than 16 MiB/);
  const status = await runKem(['status', '--json', '--port', String(port)]);
  assert.equal(status.status, 1);
  assert.equal(status.json.engine, null);
});

test('an origins.txt with escapes and bytes that are not UTF-8 is shown, not obeyed', { skip: underWine && 'Linux build' }, async (t) => {
  const { home, list } = freshHome(t);
  fs.writeFileSync(list, Buffer.concat([
    Buffer.from('panel.example read  # \x1b]0;owned\x07 the tally\n'),
    Buffer.from([0x62, 0xff, 0x61, 0x64, 0x2e, 0x65, 0x78, 0x0a]),  // b\xffad.ex
    Buffer.from('tally.example r\x1b[2Jead\n\u202ereversed.example\n'),
  ]));
  const port = String(await freePort());
  for (const args of [['status'], ['status', '--json'], ['origin', 'https://panel.example'], ['origin', 'https://panel.example', '--json']]) {
    const run = await runKem([...args, '--port', port], { HOME: home });
    assert.ok(run.status === 0 || run.status === 1, `kem ${args.join(' ')}: ${run.status} ${run.stderr}`);
    assertNothingActs(run, `kem ${args.join(' ')}`);
    if (args.includes('--json')) assert.ok(run.json, `kem ${args.join(' ')} --json is JSON`);
  }
  const status = await runKem(['status', '--json', '--port', port], { HOME: home });
  assert.deepEqual(status.json.allowlist.lines.map((l) => [l.line, l.valid]), [[1, true], [2, true], [3, false], [4, true]]);
  // kem allow keeps the other lines byte for byte.
  const before = fs.readFileSync(list);
  assert.equal((await runKem(['allow', 'https://desk.example'], { HOME: home })).status, 0);
  assert.deepEqual(fs.readFileSync(list).subarray(0, before.length), before);
});

test('kem allow and deny edit only a file the user alone controls, never through a link', { skip: underWine && 'Linux build' }, async (t) => {
  const { home, folder, list } = freshHome(t);
  const kem = (...args) => runKem(args, { HOME: home });
  const secret = path.join(home, 'secret.txt');
  fs.writeFileSync(secret, 'ssh-private-key\n', { mode: 0o600 });

  // A planted link at origins.txt: refused, the secret stays where it was, the link as it was.
  fs.symlinkSync(secret, list);
  for (const verb of [['allow', 'https://desk.example'], ['deny', 'https://desk.example']]) {
    const run = await kem(...verb, '--json');
    assert.equal(run.status, 1, run.stdout);
    assert.equal(run.json.done, false);
    assert.match(run.json.problem, /^origins\.txt is not edited: .*origins\.txt is a symbolic link/);
  }
  assert.ok(fs.lstatSync(list).isSymbolicLink());
  assert.equal(fs.readFileSync(secret, 'utf8'), 'ssh-private-key\n');
  assert.deepEqual(filesIn(folder), ['origins.txt']);
  fs.rmSync(list);

  // A folder others may write in: refused, nothing made.
  fs.chmodSync(folder, 0o777);
  const open = await kem('allow', 'https://desk.example');
  assert.equal(open.status, 1);
  assert.match(open.stderr, /kem allow: the folder .* may be written by others \(mode 777/);
  assert.deepEqual(filesIn(folder), []);
  fs.chmodSync(folder, 0o700);

  // The user's own file keeps the mode the user gave it.
  fs.writeFileSync(list, 'panel.example\n', { mode: 0o600 });
  fs.chmodSync(list, 0o600);
  assert.equal((await kem('allow', 'https://desk.example')).status, 0);
  assert.equal(fs.statSync(list).mode & 0o777, 0o600);
  fs.chmodSync(list, 0o666);  // others may write it: not the user's alone to edit
  const shared = await kem('deny', 'panel.example');
  assert.equal(shared.status, 1);
  assert.match(shared.stderr, /may be written by others \(mode 666/);
  assert.match(fs.readFileSync(list, 'utf8'), /^panel\.example\n/);
});

test('kem allow and lock refuse an engine folder that another account holds', {
  skip: (underWine && 'Linux accounts') || (!asRoot && 'needs root, to give a folder to nobody'),
}, async (t) => {
  const { home, folder, list } = freshHome(t);
  fs.chownSync(folder, 65534, 65534);
  fs.chmodSync(folder, 0o755);
  const allow = await runKem(['allow', 'https://desk.example'], { HOME: home });
  assert.equal(allow.status, 1);
  assert.match(allow.stderr, /the folder .* belongs to another user \(uid 65534\)/);
  const lock = await runKem(['lock', '--json'], { HOME: home });
  assert.equal(lock.status, 1);
  assert.match(lock.json.problem, /belongs to another user \(uid 65534\): nothing was written/);
  assert.equal(fs.existsSync(list), false);
  assert.deepEqual(filesIn(folder), []);
});

test('narrowing one built-in host narrows its whole group, and kem origin says so', { skip: underWine && 'Linux build' }, async (t) => {
  const { home } = freshHome(t);
  const kem = (...args) => runKem([...args, '--port', '9'], { HOME: home });
  assert.equal((await kem('allow', 'localhost', '--scopes', 'read')).status, 0);
  assert.equal((await kem('allow', 'kem-engine.dev', '--scopes', 'read,switch')).status, 0);
  const cases = [
    ['http://127.0.0.1:5173', ['read'], 'built in (loopback), capped by origins.txt line 3'],
    ['http://[::1]:5173', ['read'], 'built in (loopback), capped by origins.txt line 3'],
    ['http://localhost:5173', ['read'], 'origins.txt line 3'],
    ['https://app.kem-engine.dev', ['read', 'switch'], "built in (the vendor's domain), capped by origins.txt line 4"],
    ['https://kemengine.app', ['read', 'switch', 'exec', 'diag'], "built in (the vendor's domain)"],
  ];
  for (const [origin, scopes, why] of cases) {
    const run = await kem('origin', origin, '--json');
    assert.deepEqual(run.json.verdict.scopes, scopes, origin);
    assert.equal(run.json.verdict.why, why, origin);
  }
  const human = await kem('origin', 'http://127.0.0.1:5173');
  assert.match(human.stdout, /gets in \.+ yes, read \(built in \(loopback\), capped by origins\.txt line 3\)/);
  const status = await kem('status');
  assert.match(status.stdout, /line 3: localhost read\n {6}pages at localhost \(https; http too unless locked down\); and caps the built-in trust of this computer's names \(localhost, 127\.0\.0\.1, \[::1\]\)/);
});

test('a folder above the engine folder that others may change is told, and is a problem while locked down', { skip: underWine && 'Linux build' }, async (t) => {
  const { home, folder } = freshHome(t);
  const above = path.join(home, 'Library');
  fs.chmodSync(above, 0o777);
  const kem = (...args) => runKem([...args, '--port', '9'], { HOME: home });
  const off = await kem('status', '--json');
  assert.equal(off.json.lockdown.folderAbove, `the folder ${above} above it may be written by others (mode 777)`);
  assert.ok(!off.json.problems.some((p) => /end lock-down/.test(p)));
  fs.chmodSync(above, 0o755);
  assert.equal((await kem('lock')).status, 0);
  fs.chmodSync(above, 0o777);
  const on = await kem('status');
  assert.match(on.stdout, /folders above \.+ the folder .*Library above it may be written by others \(mode 777\)\n {4}→ Another account could remove or swap the engine's folder and so end lock-down without a word/);
  assert.ok((await kem('status', '--json')).json.problems.includes(`another account can end lock-down: the folder ${above} above it may be written by others (mode 777)`));
  fs.chmodSync(above, 0o1777);  // sticky: others may not take what is ours
  assert.equal((await kem('status', '--json')).json.lockdown.folderAbove, '');
  assert.ok(fs.existsSync(path.join(folder, 'token')));
});
