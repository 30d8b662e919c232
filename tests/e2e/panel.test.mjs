// The demo panel in a real browser (Debian's Chromium through playwright-core)
// against the development host: connection, live transport state, the camera
// switcher reaching the host, and a page from a refused origin.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { existsSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { homeWithOrigins, startDevHost, sourceDir } from './devhost.mjs';

const CHROMIUM = process.env.KEM_CHROMIUM ?? '/usr/bin/chromium';
const PANEL_PORT = 7895;
const skip = existsSync(CHROMIUM) ? false : `no browser at ${CHROMIUM}`;

let host;
let browser;
const REFUSED_HOST = 'refused.test';
// A host whose origins.txt entry grants reading only.
const READER_HOST = 'reader.test';

before(async () => {
  if (skip) return;
  host = await startDevHost(['--panel-port', String(PANEL_PORT)],
    { env: { HOME: homeWithOrigins([`http://${READER_HOST} read`]) } });
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic',
      // A host name of no allowlist, on the one loopback address every system has.
      `--host-resolver-rules=MAP ${REFUSED_HOST} 127.0.0.1, MAP ${READER_HOST} 127.0.0.1`],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (host) assert.equal(await host.stop(), 0);
});

async function openPanel(viewport = { width: 1280, height: 900 }) {
  const page = await browser.newPage({ viewport });
  await page.goto(`http://127.0.0.1:${PANEL_PORT}/`);
  await page.waitForSelector('#connection[data-state="open"]', { timeout: 10000 });
  return page;
}

test('the panel connects and shows the version', { skip }, async () => {
  const page = await openPanel();
  await page.waitForFunction(() => document.getElementById('version').textContent === 'v1.2.4');
  await page.waitForFunction(() => document.querySelectorAll('#sequence dd').length === 8);
  await page.close();
});

test('play on shows as playing within two seconds', { skip }, async () => {
  const page = await openPanel();
  await page.waitForFunction(() => document.getElementById('timecode') !== null);
  // Wait for the first vitals message, so the subscription is surely in place.
  await page.waitForFunction(() => document.getElementById('tracks').textContent !== '–', null, { timeout: 5000 });
  host.send('play on');
  await page.waitForSelector('.lamp[data-key="playing"].on', { timeout: 2500 });
  if (process.env.KEM_SCREENSHOT) {
    // The picture in the README: the panel in use.
    host.send('timecode 00:00:12:05');
    await page.click('#commands-load');
    await page.click('#angle-form button');
    await page.click('#transitions-form button');
    await page.waitForTimeout(1500);
    await page.screenshot({ path: process.env.KEM_SCREENSHOT, fullPage: true });
  }
  host.send('play off');
  await page.waitForSelector('.lamp[data-key="playing"]:not(.on)', { timeout: 2500 });
  const log = await page.textContent('#events');
  assert.match(log, /play on/);
  await page.close();
});

test('a camera key runs the host command and lights the camera on screen', { skip }, async () => {
  const page = await openPanel({ width: 420, height: 900 });  // a narrow window as well
  await page.waitForSelector('#connection[data-state="open"]');
  // The Interview section, camera 3: the engine keeps the playhead whoever
  // is subscribed, so the panel learns it whenever its subscription lands.
  host.send('timecode 00:00:12:00');
  await page.waitForSelector('#cameras button[data-camera="3"].live', { timeout: 5000 });
  await page.click('#cameras button[data-camera="2"]');
  await host.waitForLine('exec\t\tcmd.multicam.choosenocut.camera2');
  await page.waitForSelector('#cameras button[data-camera="2"].live');
  assert.equal(await page.locator('#cameras button.live').count(), 1);
  await page.click('#cameras button[data-camera="3"]');  // as it was
  await page.waitForSelector('#cameras button[data-camera="3"].live');
  await page.click('#angle-form button');
  await page.waitForFunction(() => document.getElementById('angle-result').textContent === 'camera 3');
  await page.close();
});

test('while the host rolls, the timecode runs, a meter a channel moves with its hold, and the tally follows', { skip }, async () => {
  const page = await openPanel();
  host.send('timecode 00:00:19:12');  // the Interview section ends at 20 s: camera 3, then 2
  await page.waitForFunction(() => document.getElementById('timecode').textContent === '00:00:19:12');
  await page.waitForFunction(() => document.getElementById('on-screen').textContent === 'camera 3');
  host.send('roll on');
  // The timecode runs a frame at a time, past the cut; the camera follows.
  await page.waitForFunction(() => document.getElementById('timecode').textContent >= '00:00:20:06', null, { timeout: 5000 });
  await page.waitForFunction(() => document.getElementById('on-screen').textContent === 'camera 2');
  await page.waitForSelector('#meters .meter[data-channel="2"]');
  const levels = await page.$$eval('#meters .meter', (ms) => ms.map((m) => [Number(m.dataset.db), Number(m.dataset.holdDb)]));
  assert.equal(levels.length, 2);
  for (const [db, hold] of levels) assert.ok(db > -999 && hold >= db, JSON.stringify(levels));
  host.send('roll off');
  await page.waitForFunction(() => [...document.querySelectorAll('#meters .meter')].every((m) => m.dataset.db === '-999'));
  // The last frame's timecode may come a frame after the meters' silence; then nothing moves.
  await page.waitForTimeout(500);
  const stopped = await page.textContent('#timecode');
  await page.waitForTimeout(500);
  assert.equal(await page.textContent('#timecode'), stopped);
  await page.close();
});

test('a page from a refused origin cannot open the WebSocket', { skip }, async () => {
  // A page served from refused.test (this computer): its Origin is not on any list.
  const server = http.createServer((req, res) => {
    res.setHeader('content-type', 'text/html');
    res.end(`<script>
      const ws = new WebSocket('ws://127.0.0.1:7890/');
      ws.onopen = () => { document.title = 'opened'; };
      ws.onerror = () => { document.title = 'refused'; };
    </script>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const page = await browser.newPage();
  const console = [];
  page.on('console', (m) => console.push(m.text()));
  await page.goto(`http://${REFUSED_HOST}:${server.address().port}/`);
  await page.waitForFunction(() => document.title !== '', null, { timeout: 5000 });
  assert.equal(await page.title(), 'refused');
  assert.ok(console.some((text) => text.includes('403')), console.join('\n'));
  await page.close();
  await new Promise((r) => server.close(r));
});

test('a read-only origin: the panel reads, greys out the rest and says why', { skip }, async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(`http://${READER_HOST}:${PANEL_PORT}/`);
  await page.waitForSelector('#connection[data-state="open"]', { timeout: 10000 });
  await page.waitForSelector('#scope-banner:not([hidden])', { timeout: 5000 });
  const banner = await page.textContent('#scope-banner');
  assert.match(banner, /may not switch cameras, run host commands, run the diagnostics/);
  assert.match(banner, /Scopes: read/);
  // What it may not do is greyed out and cannot be pressed; what it may do works.
  assert.equal(await page.isDisabled('#cameras button[data-camera="2"]'), true);
  assert.equal(await page.isDisabled('#dump'), true);
  assert.match(await page.getAttribute('#cameras', 'title'), /may not switch cameras.*switch scope/);
  assert.equal(await page.isDisabled('#angle-form button'), false);
  await page.waitForFunction(() => document.querySelectorAll('#sequence dd').length === 8);
  host.send('timecode 00:00:12:00');
  await page.waitForFunction(() => document.getElementById('on-screen').textContent === 'camera 3', null, { timeout: 5000 });
  if (process.env.KEM_SCREENSHOT_SCOPES) await page.screenshot({ path: process.env.KEM_SCREENSHOT_SCOPES });
  await page.close();
});
