// Renders docs/keys.png: keys as the plug-in's own drawing code (src/keys.mjs)
// draws them, a user's title with the manifest's font size, as a Stream Deck
// shows them (headless Chromium).
//   npm run keys        (KEM_CHROMIUM names another browser than /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { FONT, cameraImage, commandImage, meterImage, timecodeImage, toDataUrl } from '../src/keys.mjs';
import { keyWords } from '../src/words.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const manifest = JSON.parse(fs.readFileSync(path.resolve(here, '../dev.kem-engine.streamdeck.sdPlugin/manifest.json'), 'utf8'));
const state = (uuid) => manifest.Actions.find((a) => a.UUID.endsWith(uuid)).States[0];

// The keys as the plug-in draws them (src/keys.mjs), in the states a user meets.
const online = { online: true, angle: 2, timecode: '00;01;02;03', flags: { playing: true },
  meters: { peakDb: [-9.5, -4.2], holdDb: [-7.0, -2.1] } };
const offline = { online: false, angle: null, timecode: '', flags: {} };
const refused = { ...offline, status: { reason: 'pairing-refused', short: keyWords('pairing-refused', true) } };
const keys = [
  [cameraImage(online, { angle: 1, label: 'Wide' }), '', null, 'Camera 1 "Wide"'],
  [cameraImage(online, { angle: 2, label: 'Close' }), '', null, 'Camera 2: on screen'],
  [cameraImage(online, { angle: 3 }, { sent: true }), '', null, 'Sent, no reply yet'],
  [commandImage(online, { group: 'Playback', name: 'cmd.transport.play', label: 'Play/Stop', show: 'playing' }), '', null, 'Play, while playing'],
  [commandImage(online, { group: 'Markers', name: 'cmd.marker.add', label: 'Add Marker' }), '', null, 'A marker command'],
  [timecodeImage(online), '', null, 'Timecode'],
  [meterImage(online), '', null, 'Meters, with their hold'],
  [cameraImage(offline, { angle: 1 }), 'Cam A', state('.camera'), 'Offline, with a title the user typed'],
  [commandImage(refused, { group: 'Markers', name: 'cmd.marker.add', label: 'Add Marker' }), '', null, 'Paired, and refused: pair again'],
];
const cells = keys.map(([image, title, s, caption]) => `
  <figure><div class="key"><img src="${toDataUrl(image)}">${title
    ? `<span style="font-size:${s.FontSize * 1.5}px;${s.TitleAlignment === 'top' ? 'top:6px' : 'bottom:10px'}">${title}</span>` : ''}</div>
  <figcaption>${caption}</figcaption></figure>`).join('');
const html = `<!doctype html><meta charset="utf-8"><style>
  body { margin: 0; padding: 16px; background: #111; font: 12px system-ui, sans-serif; color: #ccc; display: flex; gap: 14px; }
  figure { margin: 0; width: 110px; text-align: center; }
  .key { position: relative; width: 108px; height: 108px; margin: 0 auto 8px; }
  .key img { width: 108px; height: 108px; }
  .key span { position: absolute; left: 0; right: 0; color: #fff; font-weight: 600; font-family: ${FONT};
    text-shadow: 0 1px 2px #000; }
</style>${cells}`;
const page = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kem-keys-')), 'keys.html');
fs.writeFileSync(page, html);
const out = path.resolve(here, '../docs/keys.png');
execFileSync(process.env.KEM_CHROMIUM ?? '/usr/bin/chromium', ['--headless', '--no-sandbox', '--disable-gpu',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
  `--user-data-dir=${path.dirname(page)}/profile`, '--hide-scrollbars', '--window-size=1160,200',
  `--screenshot=${out}`, `file://${page}`], { stdio: 'ignore', timeout: 60000 });
console.log(out);
