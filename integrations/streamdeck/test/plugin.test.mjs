// The built plug-in (bin/plugin.js) in the stand-in application, against the
// development host with the demo project. Each test has its own host and its
// own plug-in process; the engine's address comes from the global setting.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { WebSocket, WebSocketServer } from 'ws';
import { startDevHost } from '../../../tests/e2e/devhost.mjs';
import { StandIn } from './standin.mjs';

const ENGINE = 'ws://127.0.0.1:7890/';
const event = (name, context) => (m) => m.event === name && m.context === context;
const look = (context, wanted) => (m) => m.event === 'setImage' && m.context === context
  && Buffer.from(String(m.payload?.image).split(',')[1] ?? '', 'base64').toString('utf8').includes(`data-look="${wanted}"`);
const lookOf = (svg) => svg?.match(/data-look="([^"]*)"/)?.[1];

// A development host and a plug-in talking to it, both ended with the test
// (s.host may be replaced by the test: whichever runs at the end is stopped).
async function session(t, { url = ENGINE } = {}) {
  const s = { host: await startDevHost(['--no-panel']) };
  s.deck = await StandIn.start({ globalSettings: { url } });
  s.seen = () => s.deck.received.length;
  t.after(async () => {
    await s.deck.stop();
    if (s.host && s.host.child.exitCode === null) assert.equal(await s.host.stop(), 0);
  });
  return s;
}

// Another client of the engine, as a panel or another deck would be.
async function otherClient() {
  const ws = new WebSocket(ENGINE);
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  const ask = (text) => new Promise((resolve) => { ws.once('message', (m) => resolve(String(m))); ws.send(text); });
  return { ask, close: () => ws.close() };
}

// Moves the playhead; the engine keeps it whoever is subscribed, so the
// camera key lights once the plug-in's tally arrives.
async function playheadAt(host, deck, timecode, key, mark) {
  host.send(`timecode ${timecode}`);
  return deck.waitFor(look(key, 'live'), 8000, `${key} lit`, mark);
}

test('camera keys light the camera on screen, whoever switched it; a settings change redraws the key', async (t) => {
  const { host, deck, seen } = await session(t);
  let mark = seen();
  deck.appear('cam2', 'camera', { angle: 2, label: 'Wide' });
  deck.appear('cam3', 'camera', { angle: 3 });
  await deck.waitFor(look('cam2', 'idle'), 5000, 'camera 2 drawn', mark);
  assert.match(deck.image('cam2'), />Wide</);
  assert.match(deck.image('cam2'), />2</);
  await playheadAt(host, deck, '00:00:12:00', 'cam3', mark);  // the Interview section: camera 3
  assert.equal(lookOf(deck.image('cam2')), 'idle');

  // Another client switches: the key of the new camera lights, the old one goes dark.
  mark = seen();
  const panel = await otherClient();
  assert.equal(await panel.ask('multicam.angle:2'), 'multicam.angle.ok:2');
  await deck.waitFor(look('cam2', 'live'), 5000, 'camera 2 lit', mark);
  await deck.waitFor(look('cam3', 'idle'), 5000, 'camera 3 dark', mark);
  panel.close();

  // A press lights nothing by itself: the engine's tally does, once the host switched.
  mark = seen();
  deck.press('cam3');
  await deck.waitFor(event('showOk', 'cam3'), 5000, 'OK on camera 3', mark);
  await deck.waitFor(look('cam3', 'live'), 5000, 'camera 3 lit again', mark);

  mark = seen();
  deck.changeSettings('cam2', { angle: 5, label: 'Close' });
  await deck.waitFor((m) => look('cam2', 'idle')(m) && deck.image('cam2').includes('>Close<'), 5000, 'the new label', mark);
  assert.match(deck.image('cam2'), />5</);
});

test('offline is drawn into every key and refuses presses; keys come back by themselves', async (t) => {
  const s = await session(t);
  const { deck, seen } = s;
  let mark = seen();
  deck.appear('cam1', 'camera', { angle: 1 });
  deck.appear('zoom', 'command', { group: 'View', name: 'cmd.view.zoom.in', label: 'Zoom In' });
  deck.appear('tc', 'timecode');
  await deck.waitFor(look('cam1', 'idle'), 5000, 'camera 1 drawn', mark);
  mark = seen();
  assert.equal(await s.host.stop(), 0);
  s.host = null;
  for (const key of ['cam1', 'zoom', 'tc']) await deck.waitFor(look(key, 'offline'), 10000, `${key} offline`, mark);
  mark = seen();
  deck.press('cam1');
  await deck.waitFor(event('showAlert', 'cam1'), 3000, 'the alert while offline', mark);
  mark = seen();
  s.host = await startDevHost(['--no-panel']);
  await deck.waitFor(look('cam1', 'idle'), 10000, 'camera 1 back', mark);
  await deck.waitFor(look('zoom', 'off'), 10000, 'the command back', mark);
  assert.equal(s.host.lines.some((l) => l.startsWith('exec')), false);  // nothing pressed offline arrived
  // No title was ever set: a title the user typed stays over the image.
  assert.equal(deck.received.some((m) => m.event === 'setTitle'), false);
});

test('a press with no reply in 2 s shows "sent", is never sent again, and a late reply is matched to nothing', async (t) => {
  // An engine that answers exec late (after 2.5 s) and everything else at once.
  const engine = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => engine.on('listening', r));
  t.after(() => engine.close());
  const requests = [];
  engine.on('connection', (ws) => ws.on('message', (data) => {
    const text = String(data);
    requests.push(text);
    if (text === 'get.info') ws.send('info:{}');  // asked first: what the connection may do
    if (text.startsWith('exec:View:')) setTimeout(() => ws.send(`exec.ok:${text.slice(5)}`), 2500);
    if (text.startsWith('exec:Edit:')) ws.send(`exec.ok:${text.slice(5)}`);
  }));
  const deck = await StandIn.start({ globalSettings: { url: `ws://127.0.0.1:${engine.address().port}/` } });
  t.after(() => deck.stop());
  let mark = deck.received.length;
  deck.appear('zoom', 'command', { group: 'View', name: 'cmd.view.zoom.in', label: 'Zoom In' });
  deck.appear('cut', 'command', { group: 'Edit', name: 'cmd.edit.razor', label: 'Add Edit' });
  await deck.waitFor(look('zoom', 'off'), 8000, 'online', mark);

  mark = deck.received.length;
  const pressed = Date.now();
  deck.press('zoom');
  await deck.waitFor(look('zoom', 'sent'), 5000, 'the sent look', mark);
  assert.ok(Date.now() - pressed >= 1900, 'the sent look came before the 2 s were up');
  assert.equal(deck.received.slice(mark).some(event('showAlert', 'zoom')), false);
  // The late reply comes while the next press waits for its own: that press gets its own.
  await new Promise((r) => setTimeout(r, 300));
  deck.press('cut');
  await deck.waitFor(event('showOk', 'cut'), 5000, 'OK for the second press', mark);
  await new Promise((r) => setTimeout(r, 800));
  assert.equal(requests.filter((r) => r === 'exec:View:cmd.view.zoom.in').length, 1);
  assert.equal(deck.received.slice(mark).some(event('showOk', 'zoom')), false);
  assert.equal(deck.received.slice(mark).some(event('showAlert', 'cut')), false);
});

test('willDisappear leaves no timer behind: a key gone while "sent" is never drawn again', async (t) => {
  const engine = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => engine.on('listening', r));
  t.after(() => engine.close());
  engine.on('connection', () => {});  // answers nothing
  const deck = await StandIn.start({ globalSettings: { url: `ws://127.0.0.1:${engine.address().port}/` } });
  t.after(() => deck.stop());
  let mark = deck.received.length;
  deck.appear('zoom', 'command', { group: 'View', name: 'cmd.view.zoom.in' });
  await deck.waitFor(look('zoom', 'off'), 8000, 'online', mark);
  mark = deck.received.length;
  deck.press('zoom');
  await deck.waitFor(look('zoom', 'sent'), 5000, 'the sent look', mark);
  deck.disappear('zoom');
  mark = deck.received.length;
  await new Promise((r) => setTimeout(r, 3500));  // past the end of the sent look
  assert.deepEqual(deck.received.slice(mark).filter((m) => m.context === 'zoom').map((m) => m.event), []);
});

test('Play lights while playing; pause on and stop on clear it', async (t) => {
  const { host, deck, seen } = await session(t);
  let mark = seen();
  deck.appear('play', 'command', { group: 'Playback', name: 'cmd.transport.play', label: 'Play/Stop', show: 'playing' });
  await deck.waitFor(look('play', 'off'), 5000, 'drawn', mark);
  for (const [line, wanted] of [['play on', 'on'], ['pause on', 'off'], ['play on', 'on'], ['stop on', 'off']]) {
    mark = seen();
    host.send(line);
    await deck.waitFor(look('play', wanted), 5000, `${wanted} after ${line}`, mark);
  }
});

test('the timecode key draws the timecode itself, and the dial strip shows it with the camera', async (t) => {
  const { host, deck, seen } = await session(t);
  const mark = seen();
  deck.appear('tc', 'timecode');
  deck.appear('cam3', 'camera', { angle: 3 });
  deck.appear('dial', 'dial', {});
  await playheadAt(host, deck, '00:00:12:00', 'cam3', mark);
  await deck.waitFor((m) => look('tc', 'timecode')(m) && deck.image('tc').includes('>00:00<'), 5000, 'the timecode', mark);
  assert.match(deck.image('tc'), />12:00</);
  const strip = await deck.waitFor((m) => m.event === 'setFeedback' && m.context === 'dial'
    && m.payload?.timecode === '00:00:12:00' && m.payload?.camera === 'cam 3', 5000, 'the strip', mark);
  assert.equal(strip.payload.title, 'KEM Engine');
  assert.equal(deck.received.some((m) => m.event === 'setTitle' && m.context === 'tc'), false);

  // While the host rolls (24 frames a second) the key follows the timecode,
  // but with at most about 10 images a second.
  const rolling = seen();
  host.send('roll on');
  await new Promise((r) => setTimeout(r, 2000));
  host.send('roll off');
  const images = deck.received.slice(rolling).filter((m) => m.event === 'setImage' && m.context === 'tc');
  const strips = deck.received.slice(rolling).filter((m) => m.event === 'setFeedback' && m.context === 'dial');
  assert.ok(images.length >= 8 && images.length <= 24, `${images.length} images in 2 s`);
  assert.ok(strips.length >= 8 && strips.length <= 24, `${strips.length} strips in 2 s`);
  // Once the host stops, the key ends on the timecode where it stopped.
  await new Promise((r) => setTimeout(r, 500));
  const now = await new Promise((resolve) => {
    const ws = new WebSocket(ENGINE);
    ws.on('open', () => ws.send('timecode.subscribe'));
    ws.on('message', (m) => { resolve(JSON.parse(String(m).slice(15)).timecode); ws.close(); });
  });
  const [hours, rest] = [now.slice(0, 5), now.slice(6)];
  assert.match(deck.image('tc'), new RegExp(`>${hours}<`));
  assert.match(deck.image('tc'), new RegExp(`>${rest}<`));
});

test('dial ticks and presses reach the host in order, a tick the other way dropping those still waiting', async (t) => {
  const { host, deck, seen } = await session(t);
  const mark = seen();
  deck.appear('dial', 'dial', {
    left: { group: 'View', name: 'cmd.view.zoom.in' },
    right: { group: 'Edit', name: 'cmd.edit.razor' },
    press: { group: 'Markers', name: 'cmd.marker.add' },
  });
  await deck.waitFor((m) => m.event === 'setFeedback' && m.context === 'dial' && m.payload?.timecode !== 'offline',
    8000, 'the strip, online', mark);
  const execs = () => host.lines.filter((l) => l.startsWith('exec'));
  const settle = async (count) => {
    const deadline = Date.now() + 8000;
    while (execs().length < count && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 300));
  };
  // One tick at a time: each runs.
  for (const ticks of [1, 1, -1]) {
    deck.rotate('dial', ticks);
    await settle(execs().length + 1);
  }
  deck.pushDial('dial');
  await settle(4);
  assert.deepEqual(execs(), ['exec\tEdit\tcmd.edit.razor', 'exec\tEdit\tcmd.edit.razor',
    'exec\tView\tcmd.view.zoom.in', 'exec\tMarkers\tcmd.marker.add']);
});

test('a press the engine denies shows the alert and logs the scope it lacks', async (t) => {
  // An engine that lets this connection read, not switch cameras.
  const engine = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => engine.on('listening', r));
  engine.on('connection', (ws) => ws.on('message', (data) => {
    const text = String(data);
    if (text === 'get.info') ws.send('info:{"scopes":["read"]}');
    else if (text === 'get.version') ws.send('version:1.2.4');
    else if (text.startsWith('multicam.angle:')) ws.send('multicam.angle.error:denied');
  }));
  t.after(() => new Promise((r) => {
    for (const client of engine.clients) client.terminate();
    engine.close(r);
  }));
  const deck = await StandIn.start({ globalSettings: { url: `ws://127.0.0.1:${engine.address().port}/` } });
  t.after(() => deck.stop());
  deck.appear('cam2', 'camera', { angle: 2 });
  await deck.waitFor(look('cam2', 'idle'), 8000, 'camera 2 drawn');
  const mark = deck.received.length;
  deck.press('cam2');
  await deck.waitFor(event('showAlert', 'cam2'), 5000, 'the alert', mark);
  const logged = () => {
    const folder = path.join(deck.folder, 'logs');
    return fs.existsSync(folder) && fs.readdirSync(folder)
      .some((f) => fs.readFileSync(path.join(folder, f), 'utf8').includes('denied: KEM Engine does not grant this connection the "switch" scope'));
  };
  for (let waited = 0; !logged() && waited < 5000; waited += 100) await new Promise((r) => setTimeout(r, 100));
  assert.ok(logged(), 'the log names the scope');
});

test('a burst of dial ticks against a slow engine stops within one reply of the last tick', async (t) => {
  // An engine that answers every command after 400 ms.
  const REPLY_MS = 400;
  const engine = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => engine.on('listening', r));
  const arrived = [];
  engine.on('connection', (ws) => ws.on('message', (data) => {
    const text = String(data);
    if (text.startsWith('exec:')) {
      arrived.push([Date.now(), text]);
      setTimeout(() => ws.send(`exec.ok:${text.slice(5)}`), REPLY_MS);
    } else if (text === 'get.version') ws.send('version:1.2.4');
    else if (text === 'get.info') ws.send('info:{}');  // asked first: what the connection may do
  }));
  t.after(() => new Promise((r) => {
    for (const client of engine.clients) client.terminate();
    engine.close(r);
  }));
  const deck = await StandIn.start({ globalSettings: { url: `ws://127.0.0.1:${engine.address().port}/` } });
  t.after(() => deck.stop());
  deck.appear('dial', 'dial', { left: { group: 'View', name: 'zoom.out' }, right: { group: 'View', name: 'zoom.in' } });
  await deck.waitFor((m) => m.event === 'setFeedback' && m.context === 'dial' && m.payload?.timecode !== 'offline',
    8000, 'the strip, online');
  // Six ticks one way, in a quick turn.
  for (const ticks of [1, 1, 1, 1, 1, 1]) deck.rotate('dial', ticks);
  await new Promise((r) => setTimeout(r, 100));
  const burstEnd = Date.now();
  await new Promise((r) => setTimeout(r, REPLY_MS * 4));
  // The first tick went out at once, one waited for its reply; the rest were dropped.
  assert.deepEqual(arrived.map(([, text]) => text), ['exec:View:zoom.in', 'exec:View:zoom.in']);
  assert.ok(arrived.at(-1)[0] - burstEnd <= REPLY_MS + 200, 'the host stopped within one reply');
  // A turn the other way while one is on its way: the waiting tick of the old direction is dropped.
  arrived.length = 0;
  deck.rotate('dial', 1);
  deck.rotate('dial', 1);
  deck.rotate('dial', -1);
  await new Promise((r) => setTimeout(r, REPLY_MS * 3));
  assert.deepEqual(arrived.map(([, text]) => text), ['exec:View:zoom.in', 'exec:View:zoom.out']);
});

test('the packed manifest asks for SDK 3, Node.js 24 and no debugger; the category icon is white', async () => {
  const fs = await import('node:fs');
  const path = await import('node:path');
  const { PLUGIN_DIR } = await import('./standin.mjs');
  const manifest = JSON.parse(fs.readFileSync(path.join(PLUGIN_DIR, 'manifest.json'), 'utf8'));
  assert.equal(manifest.SDKVersion, 3);
  assert.deepEqual(manifest.Nodejs, { Version: '24' });
  assert.equal(manifest.Software.MinimumVersion, '7.1');
  // Node.js 24, which the application runs the plug-in on, supports macOS 13.5 and later.
  assert.equal(manifest.OS.find((os) => os.Platform === 'mac').MinimumVersion, '13.5');
  assert.deepEqual(manifest.Actions.find((a) => a.UUID.endsWith('.dial')).Controllers, ['Encoder']);
  const category = fs.readFileSync(path.join(PLUGIN_DIR, `${manifest.CategoryIcon}.svg`), 'utf8');
  const colours = new Set([...category.matchAll(/(?:fill|stroke)="([^"]+)"/g)].map((m) => m[1].toLowerCase()));
  colours.delete('none');
  assert.deepEqual([...colours], ['#ffffff']);
  assert.equal(process.versions.node.split('.')[0], '24');  // as the application runs it
  // The store's image rules: each action-list icon 20 x 20 (an SVG scales to 40 x 40), white on
  // transparent; each key image 72 x 72.
  const image = (file) => fs.readFileSync(path.join(PLUGIN_DIR, `${file}.svg`), 'utf8');
  const size = (svg) => svg.match(/<svg[^>]*width="(\d+)"[^>]*height="(\d+)"/).slice(1).map(Number);
  const coloursOf = (svg) => new Set([...svg.matchAll(/(?:fill|stroke)="([^"]+)"/g)].map((m) => m[1].toLowerCase()).filter((c) => c !== 'none'));
  for (const action of manifest.Actions) {
    const icon = image(action.Icon);
    assert.deepEqual(size(icon), [20, 20], action.Icon);
    assert.deepEqual([...coloursOf(icon)], ['#ffffff'], action.Icon);
    assert.doesNotMatch(icon, /<rect width="20" height="20"/, `${action.Icon} has no background`);
    for (const state of action.States) assert.deepEqual(size(image(state.Image)), [72, 72], state.Image);
  }
});

test('what the folder holds besides the plug-in (a .DS_Store, logs) is not packed', async (t) => {
  const fs = await import('node:fs');
  const os = await import('node:os');
  const path = await import('node:path');
  const { execFileSync } = await import('node:child_process');
  const { PLUGIN_DIR } = await import('./standin.mjs');
  const stray = [path.join(PLUGIN_DIR, '.DS_Store'), path.join(PLUGIN_DIR, 'logs', 'dev.kem-engine.streamdeck.0.log')];
  fs.mkdirSync(path.dirname(stray[1]), { recursive: true });
  for (const file of stray) fs.writeFileSync(file, 'stray');
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'kem-pack-'));
  t.after(() => {
    for (const file of stray) fs.rmSync(file, { force: true });
    fs.rmSync(out, { recursive: true, force: true });
  });
  execFileSync('npx', ['--no', 'streamdeck', 'pack', PLUGIN_DIR, '--output', out, '--force', '--no-update-check'],
    { cwd: path.dirname(PLUGIN_DIR), stdio: 'ignore' });
  const packed = fs.readFileSync(path.join(out, 'dev.kem-engine.streamdeck.streamDeckPlugin')).toString('latin1');
  assert.ok(packed.includes('manifest.json'), 'a packed plug-in');
  assert.equal(packed.includes('.DS_Store'), false);
  assert.equal(packed.includes('logs/'), false);
});

test('the meter key follows the host\'s meters while it rolls, and goes dark when it stops', async (t) => {
  const { host, deck, seen } = await session(t);
  let mark = seen();
  deck.appear('level', 'meter');
  await deck.waitFor(look('level', 'stopped'), 8000, 'the meter key, dark', mark);
  mark = seen();
  host.send('roll on');
  await deck.waitFor(look('level', 'meter'), 5000, 'the meter key, playing', mark);
  assert.match(deck.image('level'), /data-channel="1"/);
  assert.match(deck.image('level'), /data-hold="2"/);
  mark = seen();
  host.send('roll off');
  await deck.waitFor(look('level', 'stopped'), 5000, 'the meter key, dark again', mark);
});

test('on a Stream Deck +, four dials show four titles, a typed title wins, and a tap on the strip runs the press command', async (t) => {
  const { host, deck, seen } = await session(t);
  const mark = seen();
  deck.connectDevice();
  const bindings = {
    d1: { press: { group: 'Markers', name: 'cmd.marker.add', label: 'Add Marker' } },
    d2: { right: { group: 'View', name: 'cmd.view.zoom.in', label: 'Zoom In' } },
    d3: { left: { group: 'Edit', name: 'cmd.edit.razor', label: 'Razor' } },
    d4: {},
  };
  for (const [context, settings] of Object.entries(bindings)) deck.appear(context, 'dial', settings);
  const strip = (context) => deck.received.filter((m) => m.event === 'setFeedback' && m.context === context).at(-1)?.payload;
  await deck.waitFor(() => Object.keys(bindings).every((c) => strip(c) && strip(c).timecode !== 'offline'), 8000,
    'four strips, online', mark);
  assert.deepEqual(Object.keys(bindings).map((c) => strip(c).title), ['Add Marker', 'Zoom In', 'Razor', 'KEM Engine']);
  deck.typeTitle('d4', 'Jog');
  await deck.waitFor(() => strip('d4').title === 'Jog', 5000, 'the typed title');
  deck.touchTap('d1');
  await host.waitForLine('exec\tMarkers\tcmd.marker.add');
});

test('a key with a hold binding runs it when held, and its own press only on a quick release', async (t) => {
  const { host, deck, seen } = await session(t);
  const mark = seen();
  const hold = { group: 'Markers', name: 'cmd.marker.add', label: 'Add Marker' };
  deck.appear('cmd', 'command', { group: 'Edit', name: 'cmd.edit.razor', hold });
  deck.appear('cam', 'camera', { angle: 2, hold });
  await deck.waitFor(look('cmd', 'off'), 8000, 'the command key drawn', mark);
  const execs = () => host.lines.filter((l) => l.startsWith('exec'));
  const settle = async (count) => {
    const deadline = Date.now() + 5000;
    while (execs().length < count && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 300));
  };
  await deck.hold('cmd', 800);   // held: the hold command, not the key's own
  await settle(1);
  await deck.hold('cmd', 100);   // a quick press: the key's own, on release
  await settle(2);
  await deck.hold('cam', 900);
  await settle(3);
  await deck.hold('cam', 50);
  await settle(4);
  assert.deepEqual(execs(), ['exec\tMarkers\tcmd.marker.add', 'exec\tEdit\tcmd.edit.razor',
    'exec\tMarkers\tcmd.marker.add', 'exec\t\tcmd.multicam.choosenocut.camera2']);
});

test('under lock-down the plug-in gets in as the user\'s own program, with no token', async (t) => {
  const fs = await import('node:fs');
  const os = await import('node:os');
  const path = await import('node:path');
  const { runKem } = await import('../../../tests/e2e/devhost.mjs');
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kem-sd-lockdown-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  assert.equal((await runKem(['lock'], { HOME: home })).status, 0);
  const host = await startDevHost(['--no-panel'], { env: { HOME: home } });
  t.after(async () => assert.equal(await host.stop(), 0));
  // Locked down, a page of an unlisted site is refused: lock-down is on.
  const refused = await new Promise((resolve) => {
    const ws = new WebSocket(ENGINE, { headers: { Origin: 'http://kem-engine.dev' } });
    ws.on('unexpected-response', (_req, res) => resolve(res.statusCode));
    ws.on('open', () => { ws.close(); resolve(101); });
    ws.on('error', () => {});
  });
  assert.equal(refused, 403);
  const deck = await StandIn.start({ globalSettings: { url: ENGINE } });
  t.after(() => deck.stop());
  deck.appear('dial', 'dial', {});
  await deck.waitFor((m) => m.event === 'setFeedback' && m.context === 'dial' && m.payload?.timecode !== 'offline'
    && m.payload?.timecode !== undefined, 8000, 'the strip, online');
});

// --- paired: the engine on another computer ----------------------------------------
//
// The development host with a HOME of its own whose network listener is on
// 127.0.0.2 (127.0.0.2 and up stand for the network), and devices paired
// with kem pair --json before it starts.

const NETWORK = '127.0.0.2';

async function until(check, what, ms = 5000) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`waited ${ms} ms for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function pairedEngine(t, devices) {
  const os = await import('node:os');
  const { runKem } = await import('../../../tests/e2e/devhost.mjs');
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kem-sd-paired-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  const kem = (...args) => runKem(args, { HOME: home });
  assert.equal((await kem('lan', 'on', '--address', NETWORK)).status, 0);
  const paired = {};
  for (const [name, flags] of Object.entries(devices)) {
    const made = await kem('pair', name, '--json', ...flags);
    assert.equal(made.status, 0, made.stderr);
    paired[name] = made.json;
  }
  const host = await startDevHost(['--no-panel'], { env: { HOME: home } });
  t.after(async () => { if (host.child.exitCode === null) assert.equal(await host.stop(), 0); });
  await until(() => host.stderr.includes(`listening for paired devices on ${NETWORK}:7892`), 'the network listener');
  return { host, kem, devices: paired };
}

const pairing = (url) => ({ connect: 'pairing', pairing: url });
const withKey = (url, key) => url.replace(/:[A-Za-z0-9_-]{43}@/, `:${Buffer.from(key).toString('base64url')}@`);
const withAddress = (url, address) => url.replace(/@[^/]+\//, `@${address}/`);

// Nothing the plug-in logged or sent to the application holds the key.
function assertKeyKept(deck, key) {
  for (const [what, text] of [['the log', deck.logs()], ['what it sent', JSON.stringify(deck.received)], ['its output', deck.output]]) {
    assert.equal(text.includes(key), false, `the key is in ${what}`);
    assert.equal(text.includes(key.slice(4, 24)), false, `part of the key is in ${what}`);
  }
}

test('with a pairing URL in the global settings the keys work across the network, and the log names the device and its scopes', async (t) => {
  const { host, devices } = await pairedEngine(t, { 'Deck 2': ['--scopes', 'read,switch'] });
  const device = devices['Deck 2'];
  const deck = await StandIn.start({ globalSettings: pairing(device.url) });
  t.after(() => deck.stop());
  let mark = deck.received.length;
  deck.appear('cam2', 'camera', { angle: 2 });
  deck.appear('cam3', 'camera', { angle: 3 });
  deck.appear('cut', 'command', { group: 'Edit', name: 'cmd.edit.razor', label: 'Razor' });
  await deck.waitFor(look('cam2', 'idle'), 8000, 'camera 2 online', mark);
  await deck.waitForLog(/Connected as Deck 2 \(read, switch\)/);
  assert.match(host.stderr, /paired device "Deck 2" connected from /);
  // An inspector that opens is told the same words for its Engine field.
  deck.inspector('cam2', { request: 'commands' });
  const told = await deck.waitFor((m) => m.event === 'sendToPropertyInspector' && m.payload?.connection, 5000,
    'the words for the inspector', mark);
  assert.deepEqual([told.payload.connection.ok, told.payload.connection.words], [true, 'Connected as Deck 2 (read, switch)']);
  await playheadAt(host, deck, '00:00:12:00', 'cam3', mark);
  mark = deck.received.length;
  deck.press('cam2');
  await deck.waitFor(event('showOk', 'cam2'), 5000, 'OK on camera 2', mark);
  await host.waitForLine('exec\t\tcmd.multicam.choosenocut.camera2');
  await deck.waitFor(look('cam2', 'live'), 5000, 'camera 2 lit by the tally', mark);
  // The device was not given exec: the alert, and the log says what decides it.
  deck.press('cut');
  await deck.waitFor(event('showAlert', 'cut'), 5000, 'the alert on the command key', mark);
  await deck.waitForLog(/denied: KEM Engine does not grant this connection the "exec" scope \(kem pair --scopes decides/);
  assert.equal(host.lines.some((l) => l.includes('cmd.edit.razor')), false);
  assertKeyKept(deck, device.key);
});

// A stand-in for the engine on a loopback address: it greets as KEM Engine
// does and answers the device's proof with 32 bytes of chance.
async function startImpostor(t) {
  const crypto = await import('node:crypto');
  const server = new WebSocketServer({ host: '127.0.0.4', port: 0 });
  await new Promise((r) => server.on('listening', r));
  const heard = [];
  server.on('connection', (ws) => {
    ws.on('message', (data) => {
      heard.push(Buffer.from(data));
      ws.send(crypto.randomBytes(32));
    });
    ws.send(Buffer.concat([Buffer.from('kem-pair\x01'), crypto.randomBytes(32)]));
  });
  t.after(() => new Promise((r) => { for (const ws of server.clients) ws.terminate(); server.close(r); }));
  return { address: `127.0.0.4:${server.address().port}`, heard };
}

test('each failure of a pairing URL: the keys and the strip say it short, a press shows the alert, and the log says it in full', async (t) => {
  const crypto = await import('node:crypto');
  const net = await import('node:net');
  const { devices, kem } = await pairedEngine(t, { Deck: [], Gone: [] });
  assert.equal((await kem('unpair', 'Gone')).status, 0);
  const impostor = await startImpostor(t);
  const closed = await new Promise((resolve) => {
    const server = net.createServer().listen(0, NETWORK, () => { const { port } = server.address(); server.close(() => resolve(port)); });
  });
  const { url, key } = devices.Deck;
  const pairAgain = /KEM Engine at 127\.0\.0\.2:7892 refused this device's proof: pair again with kem pair NAME on the editor's computer/;
  const cases = [
    ['a wrong key', withKey(url, crypto.randomBytes(32)), 'pairing-refused', 'pair again', pairAgain],
    ['a device unpaired since', devices.Gone.url, 'pairing-refused', 'pair again', pairAgain],
    ['an engine that cannot prove itself', withAddress(url, impostor.address), 'engine-proof', 'wrong engine',
      /This is not the engine you paired with: what answers at 127\.0\.0\.4:\d+ could not prove that it holds this device's key/],
    ['nothing listening there', withAddress(url, `${NETWORK}:${closed}`), 'unreachable', 'no answer',
      new RegExp(`Nothing answers at 127\\.0\\.0\\.2:${closed}: is kem lan on set on the editor's computer, and is the address right`)],
    ['a URL cut short', url.slice(0, -10), 'bad-url', 'bad pairing URL',
      /Not a pairing URL: paste it as kem pair printed it, kem:\/\/DEVICE:KEY@HOST:PORT\//],
  ];
  // One plug-in, its global settings changed from case to case (as an inspector changes them).
  const deck = await StandIn.start({ globalSettings: pairing(cases[0][1]) });
  t.after(() => deck.stop());
  deck.appear('cam1', 'camera', { angle: 1 });
  deck.appear('dial', 'dial', {});
  for (const [index, [what, pairingUrl, reason, short, words]] of cases.entries()) {
    const mark = deck.received.length;
    if (index > 0) deck.setGlobal(pairing(pairingUrl));
    const offline = (m) => look('cam1', 'offline')(m) && deck.image('cam1').includes(`data-reason="${reason}"`);
    await deck.waitFor(offline, 8000, `${what}: the key's words`, index > 0 ? mark : 0);
    const [first, second] = short.split(/ (?=\S+$)/);
    assert.ok(deck.image('cam1').includes(`>${first}<`) && deck.image('cam1').includes(`>${second}<`), `${what}: ${deck.image('cam1')}`);
    await deck.waitFor((m) => m.event === 'setFeedback' && m.context === 'dial' && m.payload?.camera === short, 5000,
      `${what}: the strip`, index > 0 ? mark : 0);
    await deck.waitForLog(words);
    deck.press('cam1');
    await deck.waitFor(event('showAlert', 'cam1'), 5000, `${what}: the alert`, mark);
    await deck.waitForLog(new RegExp(`camera: not connected to KEM Engine: ${words.source}`));
  }
  assertKeyKept(deck, key);
  // The impostor heard each proof of the device and nothing after it (one frame per connection).
  assert.ok(impostor.heard.length >= 1 && impostor.heard.every((m) => m.length === 1 + 16 + 32 + 32));
});
