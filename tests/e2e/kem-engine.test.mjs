// kem against what holds the engine's port, on a real socket: nothing, another
// program (named where the system says), the development host; and kem
// check's table and JSON report held to their documented shape. Run against
// the Linux build, and against the Windows build under Wine (KEM_TOOL, KEM_DEVHOST).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { freePort, runKem, startDevHost } from './devhost.mjs';
import { startWrongEngine, WRONG_ENGINE_TABLE } from './wrong-engine.mjs';
import { WebSocketServer } from 'ws';

const underWine = process.env.KEM_EXPECT_PLATFORM === 'win';
const platform = underWine ? 'win' : 'mac';


test('kem status with nothing listening says so and exits 1', async () => {
  const port = await freePort();
  const human = await runKem(['status', '--port', String(port)]);
  assert.equal(human.status, 1, human.stderr);
  assert.match(human.stdout, new RegExp(`listening \\.+ nothing listens on 127\\.0\\.0\\.1:${port}\\n`));
  assert.match(human.stdout, /→ Start the editing host with KEM Engine loaded/);
  assert.doesNotMatch(human.stdout, /\x1b\[/, 'no colour into a pipe');
  const json = await runKem(['status', '--json', '--port', String(port)]);
  assert.equal(json.status, 1);
  assert.equal(json.json.listening, false);
  assert.equal(json.json.engine, null);
  assert.deepEqual(json.json.problems, [`nothing listens on 127.0.0.1:${port}`]);
});

test('kem status names another program that holds the port', async (t) => {
  const cases = [
    { what: 'an HTTP server', answer: 'HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n', says: /\(it answered "HTTP\/1\.1 200 OK"\)/,
      next: /→ KEM Engine cannot listen while this program holds the port/ },
    { what: 'a server that says nothing', answer: null, says: /gave no answer/,
      next: /→ KEM Engine cannot listen while this program holds the port/ },
    { what: 'a listener that refuses this program', answer: 'HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n',
      says: /it refused this program \(HTTP\/1\.1 403 Forbidden\)/, next: /→ Lock-down is on where the engine runs/ },
  ];
  for (const c of cases) {
    await t.test(c.what, async () => {
      const server = net.createServer((socket) => {
        socket.on('error', () => {});
        socket.once('data', () => { if (c.answer) socket.end(c.answer); });
      });
      await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
      const { port } = server.address();
      try {
        const run = await runKem(['status', '--json', '--port', String(port)]);
        assert.equal(run.status, 1, run.stderr);
        assert.equal(run.json.listening, true);
        assert.equal(run.json.engine, null);
        const human = await runKem(['status', '--port', String(port)]);
        assert.match(human.stdout, c.says);
        assert.match(human.stdout, c.next);
        if (!underWine) {
          // Linux's socket tables name this very process; Wine's TCP table gives no owner.
          assert.deepEqual(run.json.holder, { pid: process.pid, name: path.basename(process.execPath).slice(0, 15) });
          if (!c.answer?.includes('403')) assert.match(human.stdout, new RegExp(`another program, node \\(pid ${process.pid}\\)`));
        }
      } finally {
        await new Promise((resolve) => server.close(resolve));
      }
    });
  }
});

test('kem status and check against the development host', async (t) => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kem-engine-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  const env = { HOME: home };
  const host = await startDevHost(['--no-panel'], { env });
  t.after(async () => assert.equal(await host.stop(), 0));

  // kem vouches only for a listener the system says is this user's; Wine's
  // TCP table names no owner, so there it says that it cannot tell.
  const unplaced = 'the system does not say which account holds 127.0.0.1:7890 (the system\'s TCP table names no process for it)';
  const status = await runKem(['status', '--json'], env);
  assert.equal(status.status, underWine ? 1 : 0, status.stdout);
  assert.deepEqual(Object.keys(status.json),
    ['port', 'listening', 'engine', 'holder', 'owner', 'answer', 'lockdown', 'policyAgrees', 'allowlist', 'network',
      'problems']);
  assert.deepEqual(status.json.network, { on: false, address: null, port: null, problem: '', devices: [] });
  assert.deepEqual(status.json.engine, { version: '1.2.4', api: 1, platform, originPolicy: 'allowlist', commands: 22 });
  assert.deepEqual(status.json.owner, underWine ? { account: 'unknown', why: 'the system\'s TCP table names no process for it' }
    : { account: 'this user', why: '' });
  assert.deepEqual(status.json.problems, underWine ? [unplaced] : []);
  assert.equal(status.json.answer, 'HTTP/1.1 101 Switching Protocols');
  assert.equal(status.json.policyAgrees, true);
  const human = await runKem(['status'], env);
  assert.equal(human.status, underWine ? 1 : 0, `exit ${human.status}: ${human.stderr}${human.stdout}`);
  assert.match(human.stdout, /^KEM Engine on 127\.0\.0\.1:7890\n(  whose listener .*\n.*\n)? {2}listening \.+ KEM Engine 1\.2\.4/);
  assert.match(human.stdout, underWine ? /Mend the items marked → above\.\n$/ : /All is well\.\n$/);

  const file = path.join(home, 'report.json');
  const check = await runKem(['check', '--seconds', '2', '--exec', 'Markers:cmd.marker.add', '--json', file], env);
  assert.equal(check.status, underWine ? 1 : 0, check.stdout);
  assert.match(check.stdout, /^KEM Engine check — ws:\/\/127\.0\.0\.1:7890\/ \(engine 1\.2\.4, (mac|win)\)\n/);
  assert.match(check.stdout, /\n {2}pass {4}get\.sequence +\d+\.\d ms {2}timeline \d+, 1920×1080, /);
  assert.match(check.stdout, /Verdict: every reply is as documented\.\n$/);
  const report = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.equal(report.listener, underWine ? unplaced : null);
  holdToReportSchema(report);
  assert.equal(report.engine, '1.2.4');
  assert.equal(report.platform, platform);
  assert.equal(report.failed, 0);
  assert.deepEqual(report.results.map((r) => r.request), [
    'get.version', 'get.info', 'get.sequence', 'get.commands', 'get.angle:0', 'get.clipsize:0:-1',
    'get.transitions:0:254016000000:-1', 'vitals.subscribe', 'get.angle.now',
    'get.angle.marker:kem-check-probe', 'get.clipsize.marker:kem-check-probe', 'exec:Markers:cmd.marker.add']);
  assert.deepEqual(report.results.at(-1).replies, ['exec.ok:Markers:cmd.marker.add']);
  // The host really ran it: the one command the check was told to run.
  assert.ok(host.lines.some((l) => l.includes('cmd.marker.add')), host.lines.join('\n'));

});

test('kem check against an engine that answers wrongly: each failure with what came and what was wanted', async () => {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  const wrong = await startWrongEngine(port);
  try {
    const run = await runKem(['check', '--seconds', '1', '--port', String(port)]);
    const out = run.stdout;
    assert.equal(run.status, 1, out);
    for (const line of WRONG_ENGINE_TABLE) assert.match(out, line, out);
    assert.match(out, /Verdict: 4 failed\. Attach the kem check --json FILE report/, out);
    const json = await runKem(['check', '--seconds', '1', '--json', '--port', String(port)]);
    holdToReportSchema(json.json);
    assert.equal(json.json.failed, 4);
  } finally {
    wrong.close();
  }
});

test('an engine whose answers have the wrong types: kem says so and does not fall over', async () => {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((resolve) => server.on('listening', resolve));
  const { port } = server.address();
  server.on('connection', (ws) => {
    ws.on('message', (data) => {
      const text = String(data);
      if (text === 'get.version') ws.send('version:1.2.4');
      else if (text === 'get.info') {
        ws.send('info:{"engine":"KEM Engine","version":7,"api":"one","platform":["mac"],"commands":"all","originPolicy":5,"telemetry":"no"}');
      } else if (text === 'vitals.subscribe') {
        ws.send('vitals:{"v":"1.2.4","playing":false,"idleSec":0,"paused":false,"recording":false,"rewind":false,'
          + '"ffwd":false,"speed":0,"timecode":"00;00;00;00","displayMode":0,"cuts":0,"cutsChanged":false,'
          + '"edited":false,"seqChanged":false,"markers":"many","tracks":0,"audioPeakDb":-999,"soloActive":false}');
      } else ws.send('sequence.error:notimeline');
    });
  });
  try {
    const status = await runKem(['status', '--json', '--port', String(port)]);
    assert.equal(status.status, underWine ? 1 : 0, status.stderr);
    assert.deepEqual(status.json.engine, { version: '1.2.4', api: 0, platform: '', originPolicy: '', commands: 0 });
    assert.equal(status.json.policyAgrees, null);
    const check = await runKem(['check', '--seconds', '1', '--json', '--port', String(port)]);
    assert.equal(check.status, 1, check.stderr);
    holdToReportSchema(check.json);
    assert.equal(check.json.platform, null);
    const info = check.json.results.find((r) => r.request === 'get.info');
    assert.match(info.wanted, /"version" as text, "api" as a whole number, "platform" "mac" or "win", "commands" as a list of names, "telemetry" true or false/);
  } finally {
    server.close();
  }
});

// The report's documented shape (docs/kem.md): every field, its type, nothing else.
function holdToReportSchema(report) {
  assert.deepEqual(Object.keys(report),
    ['tool', 'kem', 'checkedAt', 'system', 'url', 'engine', 'platform', 'listener', 'results', 'warnings', 'failed']);
  assert.ok(report.listener === null || typeof report.listener === 'string');
  assert.equal(report.tool, 'kem check');
  assert.match(report.kem, /^\d+\.\d+\.\d+$/);
  assert.match(report.checkedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  assert.match(report.system, /^(linux|windows|macos) (x86_64|arm64)$/);
  assert.equal(typeof report.url, 'string');
  assert.ok(report.engine === null || typeof report.engine === 'string');
  assert.ok(Array.isArray(report.warnings) && report.warnings.every((w) => typeof w === 'string'));
  assert.equal(report.failed, report.results.filter((r) => !r.ok).length);
  for (const r of report.results) {
    assert.deepEqual(Object.keys(r),
      ['command', 'request', 'ok', 'ms', 'replies', ...(r.ok ? [] : ['wanted']), ...('note' in r ? ['note'] : [])]);
    assert.equal(typeof r.ok, 'boolean');
    assert.ok(typeof r.ms === 'number' && r.ms >= 0);
    assert.ok(r.replies.every((x) => typeof x === 'string'));
    if (!r.ok) assert.equal(typeof r.wanted, 'string');
  }
}

test('kem with wrong arguments exits 2 and says why on standard error', async () => {
  const cases = [
    [[], /say what to do/],
    [['frobnicate'], /no verb frobnicate/],
    [['status', '--bogus'], /unknown option --bogus for kem status/],
    [['origin'], /origin takes one ORIGIN/],
    [['allow', 'https://a.example', '--scopes', 'read,fly'], /no scope "fly"/],
    [['check', '--seconds', '0'], /--seconds needs a number from 1 to 60/],
    [['check', '--exec', 'nogroup'], /give GROUP:NAME/],
    [['origin', 'not an origin'], /is not an origin/],
  ];
  for (const [args, says] of cases) {
    const run = await runKem(args);
    assert.equal(run.status, 2, args.join(' '));
    assert.equal(run.stdout, '', args.join(' '));
    assert.match(run.stderr, says, args.join(' '));
  }
  const help = await runKem(['--help']);
  assert.equal(help.status, 0);
  for (const verb of ['status', 'check', 'origin ORIGIN', 'allow ORIGIN', 'deny ORIGIN', 'lock', 'unlock']) {
    assert.match(help.stdout, new RegExp(`\\n {2}${verb} +\\S`), verb);
  }
});
