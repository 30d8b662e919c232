// What each key and dial shows, drawn here as SVG from the engine's state and
// the key's settings: pure functions, so the plug-in, its tests and the
// README picture agree on one answer. Everything a key says is in its image
// (offline too), so a title the user typed stays and shows over it. Each
// image's root carries data-look, the look in one word, for tests and logs.
import { FLAGS } from './engine.mjs';

export const KEY_SIZE = 144;  // drawn at @2x; the application scales
// The bottom band kept clear for a title the user types (shown at the
// bottom, as the manifest asks): nothing but the background is drawn below it.
export const TITLE_BAND_TOP = 112;
export const FONT = 'Helvetica, Arial, sans-serif';

const COLORS = { live: '#c62828', idle: '#263238', on: '#2e7d32', off: '#263238', sent: '#8d6e00', text: '#ffffff' };

export function cameraAngle(settings) {
  const angle = Number(settings?.angle);
  return Number.isInteger(angle) && angle >= 1 && angle <= 16 ? angle : null;
}

const escape = (text) => String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

// offline: the engine's status (engine.status) when the key is offline, else
// null. Offline, the whole key is dimmed, with a crossed-out link mark in its
// corner; when the user must act (pair again, a wrong engine, no URL), the
// status's two short lines over it, above the title band (data-reason names it).
function svg(look, background, body, offline = null) {
  let dim = '';
  if (offline) {
    dim = `<rect width="144" height="144" rx="18" fill="#000000" opacity="0.55"/>
  <g transform="translate(104 8)"><circle cx="16" cy="16" r="15" fill="#b71c1c"/>
  <path d="M8 8 L24 24 M24 8 L8 24" stroke="#ffffff" stroke-width="4" stroke-linecap="round"/></g>`;
    const lines = offline.short ?? [];
    if (lines.length) {
      dim += `
  <g data-reason="${escape(offline.reason)}"><rect x="6" y="50" width="132" height="58" rx="8" fill="#120707"/>
  ${lines.map((line, i) => text(72, 74 + i * 24, REASON_SIZE, line, { color: '#ff8a80' })).join('')}</g>`;
    }
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${KEY_SIZE}" height="${KEY_SIZE}" viewBox="0 0 144 144" data-look="${look}">
  <rect width="144" height="144" rx="18" fill="${background}"/>
  ${body}
  ${dim}
</svg>`;
}

// The reason's lines on an offline key: 20 px at 144 px (10 px on the 72 px key).
export const REASON_SIZE = 20;

// What a key shows of the engine's status: null while online.
const offlineStatus = (engine) => (engine.online ? null : (engine.status ?? { short: null }));

function text(x, y, size, content, { weight = 700, anchor = 'middle', color = COLORS.text } = {}) {
  return `<text x="${x}" y="${y}" font-family="${FONT}" font-size="${size}" font-weight="${weight}" fill="${color}" text-anchor="${anchor}">${escape(content)}</text>`;
}

export function toDataUrl(image) {
  return `data:image/svg+xml;base64,${Buffer.from(image, 'utf8').toString('base64')}`;
}

// Reads data-look back from a data URL (tests, the README picture).
export function lookOf(dataUrl) {
  const image = Buffer.from(String(dataUrl).split(',')[1] ?? '', 'base64').toString('utf8');
  return image.match(/data-look="([^"]*)"/)?.[1] ?? null;
}

// A camera key: its number and label, red while its angle is on screen.
// sent: a press went out and got no reply in time (neither OK nor alert).
export function cameraImage(engine, settings, { sent = false } = {}) {
  const angle = cameraAngle(settings);
  const offline = !engine.online;
  const label = cutLabel(settings?.label, 12);
  const live = !offline && angle !== null && engine.angle === angle;
  const look = offline ? 'offline' : angle === null ? 'unset' : sent ? 'sent' : live ? 'live' : 'idle';
  const background = look === 'live' ? COLORS.live : look === 'sent' ? COLORS.sent : COLORS.idle;
  const camera = `<g transform="translate(22 16)" opacity="0.9"><rect x="0" y="6" width="30" height="22" rx="4" fill="none" stroke="#ffffff" stroke-width="4"/><path d="M32 13 L44 6 L44 28 L32 21 Z" fill="#ffffff"/></g>`;
  const number = text(72, label ? 84 : 100, label ? 48 : 60, angle === null ? '?' : String(angle));
  const caption = label ? text(72, 106, 22, label, { weight: 600 }) : '';
  return svg(look, background, camera + number + caption + (sent ? SENT_MARK : ''), offlineStatus(engine));
}

// A press that got no reply in time: a clock in the corner, on every kind of key,
// so "sent" never depends on colour alone.
const SENT_MARK = '<g transform="translate(104 8)" data-mark="sent"><circle cx="16" cy="16" r="14" fill="none" stroke="#ffffff" stroke-width="3"/><path d="M16 8 L16 17 L22 21" stroke="#ffffff" stroke-width="3" fill="none" stroke-linecap="round"/></g>';

// At most max characters; a longer text ends in "…" within them.
export function cutLabel(label, max) {
  const text = String(label ?? '').trim();
  return text.length <= max ? text : `${text.slice(0, max - 1)}…`;
}

// The glyph of a command's group: playback, markers, multicam, anything else.
// Whole words of the group and name only ("play" in "cmd.transport.play", not
// in "display" or "replay"; "stop" not in "stopwatch").
export function commandGroup(settings) {
  const words = new Set(`${settings?.group ?? ''} ${settings?.name ?? ''}`.toLowerCase().split(/[^a-z0-9]+/).filter(Boolean));
  const has = (...names) => names.some((name) => words.has(name));
  if (has('multicam', 'multi') && (has('multicam') || has('camera'))) return 'multicam';
  if (has('marker', 'markers')) return 'markers';
  if (has('playback', 'transport', 'play', 'stop', 'shuttle')) return 'playback';
  return 'other';
}

const GLYPHS = {
  playback: '<path d="M60 12 L60 40 L84 26 Z" fill="#ffffff"/>',
  markers: '<path d="M61 12 L83 12 L83 38 L72 31 L61 38 Z" fill="#ffffff"/>',
  multicam: '<g fill="#ffffff"><rect x="52" y="12" width="17" height="12" rx="2"/><rect x="75" y="12" width="17" height="12" rx="2"/><rect x="52" y="28" width="17" height="12" rx="2"/><rect x="75" y="28" width="17" height="12" rx="2"/></g>',
  other: '<g fill="none" stroke="#ffffff" stroke-width="5" stroke-linecap="round"><path d="M58 14 L67 23 L58 32"/><path d="M72 36 L86 36"/></g>',
};

// A label in at most three lines of at most `width` characters, breaking
// between words where it can; what does not fit ends in "…".
export function breakLabel(label, width = 11, lines = 3) {
  const words = String(label ?? '').trim().split(/\s+/).filter(Boolean);
  const out = [];
  let line = '';
  for (let word of words) {
    while (word.length > width) {  // a word longer than a line is cut across lines
      if (line) { out.push(line); line = ''; }
      out.push(word.slice(0, width));
      word = word.slice(width);
    }
    if (!line) line = word;
    else if (line.length + 1 + word.length <= width) line += ` ${word}`;
    else { out.push(line); line = word; }
  }
  if (line) out.push(line);
  if (out.length > lines) {
    const kept = out.slice(0, lines - 1);
    kept.push(`${out.slice(lines - 1).join(' ').slice(0, width - 1)}…`);
    return kept;
  }
  return out;
}

export function commandImage(engine, settings, { sent = false } = {}) {
  const offline = !engine.online;
  const show = FLAGS.includes(settings?.show) ? settings.show : '';
  const on = !offline && show && engine.flags[show];
  const look = offline ? 'offline' : sent ? 'sent' : on ? 'on' : 'off';
  const background = look === 'on' ? COLORS.on : look === 'sent' ? COLORS.sent : COLORS.off;
  // Two lines of nine characters at 24 px (12 px on the 72 px key), above the title band.
  const lines = breakLabel(settings?.label || settings?.name || '', 9, 2);
  // 24 px at 144 px: 12 px on the 72 px key.
  const label = lines.map((l, i) => text(72, 76 + i * 27 + (lines.length === 1 ? 10 : 0), 24, l, { weight: 600 })).join('');
  return svg(look, background, GLYPHS[commandGroup(settings)] + label + (sent ? SENT_MARK : ''), offlineStatus(engine));
}

// The two lines of the timecode key: broken at the separator nearest the
// middle (HH:MM above SS:FF), the separator itself left out; a text with no
// separator (a frame count, feet+frames) stays on one line.
export function timecodeLines(timecode) {
  const tc = String(timecode || '--:--:--:--');
  let best = -1;
  for (let i = 0; i < tc.length; i += 1) {
    if (/[:;.,]/.test(tc[i]) && (best < 0 || Math.abs(i - tc.length / 2) < Math.abs(best - tc.length / 2))) best = i;
  }
  return best < 0 ? [tc] : [tc.slice(0, best), tc.slice(best + 1)];
}

// The timecode key: the host's timecode, large, drawn by the plug-in alone.
export function timecodeImage(engine) {
  const offline = !engine.online;
  const lines = timecodeLines(engine.timecode);
  const size = (line) => Math.min(40, Math.floor(250 / Math.max(4, line.length)));
  const body = lines.length === 1
    ? text(72, 74, size(lines[0]), lines[0])
    : text(72, 56, size(lines[0]), lines[0]) + text(72, 100, size(lines[1]), lines[1]);
  return svg(offline ? 'offline' : 'timecode', '#000000', body, offlineStatus(engine));
}

// The meter key: a bar a channel (-60 to 0 dB from bottom to top), green,
// amber above -15 dB, red above -6 dB, with a white line at its 1.5 s hold;
// dark ("stopped") while the host plays nothing.
export function meterImage(engine) {
  const offline = !engine.online;
  const peaks = engine.meters?.peakDb ?? [];
  const holds = engine.meters?.holdDb ?? [];
  const playing = peaks.some((db) => db > -999);
  const look = offline ? 'offline' : playing ? 'meter' : 'stopped';
  const fraction = (db) => (db > -60 ? Math.min(1, (db + 60) / 60) : 0);
  const colour = (db) => (db > -6 ? '#e53935' : db > -15 ? '#f9a825' : '#43a047');
  const count = Math.max(1, peaks.length);
  const width = Math.floor((112 - 6 * (count - 1)) / count);
  let body = '';
  for (let i = 0; i < peaks.length; i += 1) {
    const x = 16 + i * (width + 6);
    const height = Math.round(fraction(peaks[i]) * 92);
    body += `<rect x="${x}" y="12" width="${width}" height="92" fill="#37474f"/>`;
    if (height > 0) body += `<rect x="${x}" y="${104 - height}" width="${width}" height="${height}" fill="${colour(peaks[i])}" data-channel="${i + 1}"/>`;
    const hold = Math.round(fraction(holds[i]) * 92);
    if (hold > 0) body += `<rect x="${x}" y="${104 - hold}" width="${width}" height="3" fill="#ffffff" data-hold="${i + 1}"/>`;
  }
  if (!playing) body = text(72, 70, 24, 'LEVEL', { weight: 600, color: '#78909c' });
  return svg(look, '#000000', body, offlineStatus(engine));
}

// The dial's own name: the title the user typed, else its binding's label
// (the press command's, else the right one's, else the left one's).
export function dialTitle(settings, userTitle = '') {
  if (userTitle) return userTitle;
  for (const side of ['press', 'right', 'left']) {
    const binding = settings?.[side];
    if (binding?.name) return binding.label || binding.name;
  }
  return 'KEM Engine';
}

// The dial's touch strip (layouts/dial.json): its title, the full timecode
// and the camera on screen, each in a field of its own (offline: the status's
// short words where the camera was). sent: a command got no reply in time (it
// went out; the host may still run it).
export function dialFeedback(engine, settings, { userTitle = '', sent = false } = {}) {
  const title = dialTitle(settings, userTitle);
  if (!engine.online) return { title, timecode: 'offline', camera: engine.status?.short?.join(' ') ?? '' };
  return {
    title,
    timecode: engine.timecode || '--:--:--:--',
    camera: sent ? 'sent, no reply' : `cam ${engine.angle || '–'}`,
  };
}
