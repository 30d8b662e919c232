// The property inspectors in Chromium, as the Stream Deck application shows
// them: the page is opened, the application calls connectElgatoStreamDeckSocket
// with its port, and the page talks to a stand-in for the application there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { WebSocketServer } from 'ws';
import { PLUGIN_DIR } from './standin.mjs';

const CHROMIUM = process.env.KEM_CHROMIUM ?? '/usr/bin/chromium';
const COMMANDS = [
  { group: 'Multi-Camera', name: 'cmd.multicam.choosenocut.camera1', label: 'Camera 1', shortcut: 'Ctrl+1' },
  { group: 'Playback', name: 'cmd.transport.play', label: 'Play/Stop', shortcut: 'Space' },
  { group: 'View', name: 'cmd.view.zoom.in', label: 'Zoom In', shortcut: '=' },
];
let browser;
let server;
let received = [];
let socket = null;
// What the stand-in answers getGlobalSettings with (a test may set it before opening a page).
let globalSettings = {};

before(async () => {
  server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => server.on('listening', r));
  server.on('connection', (ws) => {
    socket = ws;
    ws.on('message', (data) => {
      const message = JSON.parse(String(data));
      received.push(message);
      // What the plug-in answers to the inspector's request.
      if (message.event === 'sendToPlugin' && message.payload?.request === 'commands') {
        ws.send(JSON.stringify({ event: 'sendToPropertyInspector', payload: { commands: COMMANDS } }));
      }
      if (message.event === 'getGlobalSettings') {
        ws.send(JSON.stringify({ event: 'didReceiveGlobalSettings', payload: { settings: globalSettings } }));
      }
    });
  });
  if (!fs.existsSync(CHROMIUM)) return;
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic'],
  });
});

after(async () => {
  if (browser) await browser.close();
  server.close();
});

async function openInspector(page, file, action, settings) {
  received = [];
  await page.goto(`file://${path.join(PLUGIN_DIR, 'ui', file)}`);
  const actionInfo = JSON.stringify({ action, context: 'KEY1', device: 'DEVICE1', payload: { settings, coordinates: { column: 0, row: 0 } } });
  await page.evaluate(([port, info]) => connectElgatoStreamDeckSocket(port, 'PI-UUID', 'registerPropertyInspector', '{}', info),
    [server.address().port, actionInfo]);
}

// The first message of the page that matches, once it has crossed the socket.
async function message(match, ms = 5000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = received.find(match);
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`no such message; received ${JSON.stringify(received)}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
const settingsWith = (key) => (m) => m.event === 'setSettings' && key in (m.payload ?? {});

test('the command inspector lists the host commands by group, filters them, and stores the choice', async (t) => {
  if (!browser) return t.skip(`no browser at ${CHROMIUM}`);
  const page = await browser.newPage();
  await openInspector(page, 'command.html', 'dev.kem-engine.streamdeck.command', {});
  await page.waitForSelector('#command optgroup');
  assert.deepEqual(received[0], { event: 'registerPropertyInspector', uuid: 'PI-UUID' });
  assert.deepEqual(await page.$$eval('#command optgroup', (gs) => gs.map((g) => [g.label, g.children.length])),
    [['Multi-Camera', 1], ['Playback', 1], ['View', 1]]);
  assert.equal(await page.textContent('#status'), '3 commands.');

  await page.fill('#filter', 'zoom');
  assert.deepEqual(await page.$$eval('#command option', (os) => os.map((o) => o.textContent)), ['Zoom In — cmd.view.zoom.in']);
  await page.selectOption('#command', { index: 0 });
  assert.deepEqual(await message(settingsWith('name')),
    { event: 'setSettings', context: 'PI-UUID', payload: { group: 'View', name: 'cmd.view.zoom.in', label: 'Zoom In' } });
  await page.selectOption('#show', 'playing');
  assert.deepEqual((await message(settingsWith('show'))).payload,
    { group: 'View', name: 'cmd.view.zoom.in', label: 'Zoom In', show: 'playing' });

  assert.equal(await page.textContent('#binding'), 'Runs: View › Zoom In (cmd.view.zoom.in)');

  // Not a ws:// address: said beside the field, and not stored.
  for (const bad of ['http://127.0.0.1:7890/', '127.0.0.1:7890']) {
    await page.fill('#url', bad);
    await page.evaluate(() => document.getElementById('url').dispatchEvent(new Event('change')));
    await page.waitForFunction(() => !document.getElementById('url-note').hidden);
    assert.match(await page.textContent('#url-note'), /Not a ws:\/\/ address/);
  }
  assert.equal(received.some((m) => m.event === 'setGlobalSettings'), false);
  await page.fill('#url', 'ws://127.0.0.1:7999/');
  await page.evaluate(() => document.getElementById('url').dispatchEvent(new Event('change')));
  assert.deepEqual((await message((m) => m.event === 'setGlobalSettings')).payload, { url: 'ws://127.0.0.1:7999/' });
  assert.equal(await page.isHidden('#url-note'), true);

  // The plug-in sends the list again (the engine came online, the address changed): the inspector follows.
  socket.send(JSON.stringify({ event: 'sendToPropertyInspector', payload: { commands: COMMANDS.slice(0, 2), online: true } }));
  await page.waitForFunction(() => document.getElementById('status').textContent === '2 commands.');
  await page.close();
});

test('the dial inspector binds left, right and press to commands', async (t) => {
  if (!browser) return t.skip(`no browser at ${CHROMIUM}`);
  const page = await browser.newPage();
  await openInspector(page, 'dial.html', 'dev.kem-engine.streamdeck.dial', { press: { group: 'Playback', name: 'cmd.transport.play', label: 'Play/Stop' } });
  await page.waitForSelector('#left optgroup', { state: 'attached' });
  assert.equal(await page.$eval('#press', (s) => JSON.parse(s.value)[1]), 'cmd.transport.play');
  await page.selectOption('#right', JSON.stringify(['View', 'cmd.view.zoom.in']));
  assert.deepEqual((await message(settingsWith('right'))).payload, {
    press: { group: 'Playback', name: 'cmd.transport.play', label: 'Play/Stop' },
    right: { group: 'View', name: 'cmd.view.zoom.in', label: 'Zoom In' },
  });
  assert.match(await page.textContent('#binding'), /right: View › Zoom In \(cmd\.view\.zoom\.in\)/);
  await page.close();
});

test('the command inspector says so when the engine is offline', async (t) => {
  if (!browser) return t.skip(`no browser at ${CHROMIUM}`);
  const page = await browser.newPage();
  await openInspector(page, 'command.html', 'dev.kem-engine.streamdeck.command', {});
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('commands'));
  // The inspector may have asked for the list twice (on opening and on the
  // global settings); the offline word is sent after every answer is out.
  await new Promise((r) => setTimeout(r, 200));
  socket.send(JSON.stringify({ event: 'sendToPropertyInspector', payload: { error: 'offline' } }));
  await page.waitForFunction(() => {
    const status = document.getElementById('status');
    return status.className.includes('error') && /not reachable/.test(status.textContent);
  });
  await page.close();
});

test('the camera inspector picks 1 to 16 and stores the angle as a number', async (t) => {
  if (!browser) return t.skip(`no browser at ${CHROMIUM}`);
  const page = await browser.newPage();
  await openInspector(page, 'camera.html', 'dev.kem-engine.streamdeck.camera', { angle: 3 });
  await page.waitForFunction(() => document.getElementById('angle').value === '3');
  assert.deepEqual(await page.$$eval('#angle option', (os) => [os.length, os[0].value, os[15].value]), [16, '1', '16']);
  await page.selectOption('#angle', '12');
  assert.deepEqual((await message(settingsWith('angle'))).payload, { angle: 12 });
  await page.fill('#label', ' Wide ');
  await page.evaluate(() => document.getElementById('label').dispatchEvent(new Event('change')));
  assert.deepEqual((await message(settingsWith('label'))).payload, { angle: 12, label: 'Wide' });
  await page.close();
});

test('camera and command keys take a command for when they are held, and say what each does', async (t) => {
  if (!browser) return t.skip(`no browser at ${CHROMIUM}`);
  for (const [file, action, settings] of [
    ['camera.html', 'dev.kem-engine.streamdeck.camera', { angle: 3 }],
    ['command.html', 'dev.kem-engine.streamdeck.command', { group: 'View', name: 'cmd.view.zoom.in', label: 'Zoom In' }],
  ]) {
    const page = await browser.newPage();
    await openInspector(page, file, action, settings);
    await page.waitForSelector('#hold optgroup', { state: 'attached' });
    assert.match(await page.textContent('#hold-note'), /runs as soon as it is pressed/);
    await page.selectOption('#hold', JSON.stringify(['Playback', 'cmd.transport.play']));
    assert.deepEqual((await message(settingsWith('hold'))).payload.hold,
      { group: 'Playback', name: 'cmd.transport.play', label: 'Play/Stop' }, file);
    assert.match(await page.textContent('#hold-note'), /Held ½ s: Playback › Play\/Stop/);
    await page.selectOption('#hold', JSON.stringify(['', '']));
    await page.waitForFunction(() => /runs as soon as it is pressed/.test(document.getElementById('hold-note').textContent));
    await page.close();
  }
});

test('at 72 px, no key draws anything in the bottom band a typed title takes', async (t) => {
  if (!browser) return t.skip(`no browser at ${CHROMIUM}`);
  const { cameraImage, commandImage, meterImage, timecodeImage, toDataUrl, TITLE_BAND_TOP, KEY_SIZE } = await import('../src/keys.mjs');
  const online = { online: true, angle: 2, flags: { playing: true }, timecode: '00:00:12:03', meters: { peakDb: [-3, -20], holdDb: [-1, -6] } };
  const offline = { ...online, online: false };
  const images = {
    'camera live, labelled': cameraImage(online, { angle: 2, label: 'Interview Close' }),
    'camera sent': cameraImage(online, { angle: 3 }, { sent: true }),
    'camera offline': cameraImage(offline, { angle: 2, label: 'Wide' }),
    'camera offline, with the reason\'s words': cameraImage({ ...offline, status: { reason: 'bad-url', short: ['bad pairing', 'URL'] } }, { angle: 2, label: 'Wide' }),
    'meter offline, with the reason\'s words': meterImage({ ...offline, status: { reason: 'engine-proof', short: ['wrong', 'engine'] } }),
    'command on, long label': commandImage(online, { group: 'Playback', name: 'cmd.transport.play', label: 'Play Stop Toggle Loop', show: 'playing' }),
    'command sent': commandImage(online, { name: 'cmd.edit.razor', label: 'Razor' }, { sent: true }),
    'command offline': commandImage(offline, { group: 'Markers', name: 'cmd.marker.add' }),
    'timecode': timecodeImage(online),
    'timecode, long': timecodeImage({ ...online, timecode: '100:00:00:00' }),
    'meter playing': meterImage(online),
    'meter stopped': meterImage({ ...online, meters: null }),
  };
  const page = await browser.newPage();
  const band = Math.ceil((TITLE_BAND_TOP * 72) / KEY_SIZE);
  for (const [name, svg] of Object.entries(images)) {
    const stray = await page.evaluate(async ([url, top]) => {
      const image = new Image();
      image.src = url;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = 72;
      canvas.height = 72;
      const g = canvas.getContext('2d');
      g.drawImage(image, 0, 0, 72, 72);
      // Inside the rounded corners, every pixel of the band is the key's background.
      const background = [...g.getImageData(36, 70, 1, 1).data].join();
      const data = g.getImageData(10, top, 52, 72 - top).data;
      let count = 0;
      for (let i = 0; i < data.length; i += 4) if ([...data.slice(i, i + 4)].join() !== background) count += 1;
      return count;
    }, [toDataUrl(svg), band]);
    assert.equal(stray, 0, `${name}: ${stray} pixels drawn in the title band`);
  }
  await page.close();
});

test('the engine field: this computer or a pairing URL, stored only when well-formed, never shown back, with the plug-in\'s words', async (t) => {
  if (!browser) return t.skip(`no browser at ${CHROMIUM}`);
  const crypto = await import('node:crypto');
  const key = crypto.randomBytes(32).toString('base64url');
  const good = `kem://3f9c2a7e1b0d4c58:${key}@192.168.10.21:7892/`;
  globalSettings = { url: 'ws://127.0.0.1:7890/' };
  t.after(() => { globalSettings = {}; });
  const page = await browser.newPage();
  await openInspector(page, 'command.html', 'dev.kem-engine.streamdeck.command', {});
  await page.waitForSelector('#command optgroup');
  // This computer, as an earlier version stored it: the address, no pairing field.
  assert.equal(await page.inputValue('#connect'), 'local');
  assert.deepEqual([await page.isVisible('#url'), await page.isVisible('#pairing')], [true, false]);
  await page.selectOption('#connect', 'pairing');
  assert.deepEqual((await message((m) => m.event === 'setGlobalSettings')).payload, { url: 'ws://127.0.0.1:7890/', connect: 'pairing' });
  assert.deepEqual([await page.isVisible('#url'), await page.isVisible('#pairing')], [false, true]);
  assert.equal(await page.getAttribute('#pairing', 'type'), 'password');

  // Not a pairing URL: said beside the field, without what was given, and not stored.
  const change = (value) => page.evaluate((v) => {
    const input = document.getElementById('pairing');
    input.value = v;
    input.dispatchEvent(new Event('change'));
  }, value);
  for (const bad of [good.replace(key, key.slice(1)), good.replace('kem://', 'ws://'), good.replace(':7892/', '/')]) {
    received = [];
    await change(bad);
    await page.waitForFunction(() => !document.getElementById('pairing-note').hidden);
    const note = await page.textContent('#pairing-note');
    assert.equal(note, 'Not a pairing URL: paste it as kem pair printed it, kem://DEVICE:KEY@HOST:PORT/');
    assert.equal(received.some((m) => m.event === 'setGlobalSettings'), false, bad);
  }
  received = [];
  await change(`  ${good}\n`);
  assert.deepEqual((await message((m) => m.event === 'setGlobalSettings')).payload,
    { url: 'ws://127.0.0.1:7890/', connect: 'pairing', pairing: good });
  assert.equal(await page.isHidden('#pairing-note'), true);

  // The plug-in's words under the field: connected, then a failure; the command list stays as it was.
  const tell = (connection) => socket.send(JSON.stringify({ event: 'sendToPropertyInspector', payload: { connection } }));
  tell({ ok: true, words: 'Connected as Desk 2 (read, switch)' });
  await page.waitForFunction(() => document.getElementById('engine-status').textContent === 'Connected as Desk 2 (read, switch)');
  assert.equal(await page.getAttribute('#engine-status', 'class'), 'note');
  tell({ ok: false, words: 'KEM Engine at 192.168.10.21:7892 refused this device\'s proof: pair again with kem pair NAME' });
  await page.waitForFunction(() => document.getElementById('engine-status').className.includes('error'));
  assert.match(await page.textContent('#engine-status'), /pair again with kem pair NAME/);
  assert.equal(await page.textContent('#status'), '3 commands.');
  await page.close();

  // Opened again with the pairing URL stored: chosen, masked, and nowhere in the page's text.
  globalSettings = { connect: 'pairing', pairing: good };
  const again = await browser.newPage();
  await openInspector(again, 'timecode.html', 'dev.kem-engine.streamdeck.timecode', {});
  await again.waitForFunction(() => document.getElementById('connect').value === 'pairing');
  assert.equal(await again.inputValue('#pairing'), good);
  assert.equal(await again.getAttribute('#pairing', 'type'), 'password');
  assert.equal((await again.textContent('body')).includes(key.slice(4, 24)), false);
  await again.close();
  return undefined;
});
