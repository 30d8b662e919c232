// The plug-in's one connection to KEM Engine (kem-client), on this computer
// or paired with a pairing URL, subscribed to vitals, transport events, the
// camera on screen (the engine's tally) and the timecode, reconnecting with
// the client's back-off. It keeps what the keys show: online or not (and why
// not, in words.mjs's words), the angle on screen, the transport flags and
// the timecode; every change is announced to listeners.
//
// The timecode comes once a frame while the host plays (up to 60 a second),
// but a key shows a new image no more than about 10 times a second: each
// image is a PNG or SVG sent through the Stream Deck application to the
// device, and a faster stream only queues there. So timecode changes are
// announced at most every TIMECODE_REFRESH_MS, the latest always last.
import WebSocket from 'ws';
import { KemClient, SURFACE_OPTIONS, parsePairingUrl } from 'kem-engine-client';
import { connectedWords, failureWords, keyWords } from './words.mjs';

export const DEFAULT_URL = 'ws://127.0.0.1:7890/';
export const PRESS_TIMEOUT_MS = SURFACE_OPTIONS.timeoutMs;
export const TIMECODE_REFRESH_MS = 100;
// The vitals flags a command key may show, and the transport event that moves each.
export const FLAGS = ['playing', 'paused', 'recording', 'rewind', 'ffwd', 'soloActive'];
const EVENT_FLAG = { play: 'playing', pause: 'paused', record: 'recording', rewind: 'rewind', ffwd: 'ffwd' };

// Where the global settings lead: { url (what kem-client takes), address
// (what is said: never the key), shown (the same as a URL), paired }, or
// { reason, paired } when they give no usable pairing URL. The settings:
// { connect: 'local' | 'pairing', url: 'ws://…' (this computer), pairing: 'kem://…' }.
export function engineTarget(global = {}) {
  if (global?.connect !== 'pairing') {
    const url = global?.url || DEFAULT_URL;
    return { url, address: url, shown: url, paired: false };
  }
  const text = String(global.pairing ?? '').trim();
  if (!text) return { reason: 'no-url', paired: true };
  try {
    const { address, shown } = parsePairingUrl(text);
    return { url: text, address, shown, paired: true };
  } catch {
    return { reason: 'bad-url', paired: true };  // never repeats what was given: it may hold a key
  }
}

export class Engine {
  constructor() {
    this.target = null;  // engineTarget() of the settings in use
    this.url = null;  // where it connects, as it may be shown (a pairing URL without its key)
    this.client = null;
    this.online = false;
    // What the connection is, in words.mjs's words: { ok, reason, words, short
    // (the key's two lines, or null) }.
    this.status = { ok: false, reason: null, words: 'Not set up yet', short: null };
    this.angle = null;  // the camera on screen, as the engine tells (null: not known)
    this.flags = Object.fromEntries(FLAGS.map((f) => [f, false]));
    this.timecode = '';
    this.timecodePushed = false;  // the engine pushes the timecode (else the vitals' copy is used)
    this.timecodeTimer = null;
    this.timecodeShownAt = 0;
    this.meters = null;  // the latest { peakDb, holdDb } (null: none since connecting)
    this.listeners = new Set();
  }

  // Calls listener() after every change of what the keys show.
  onChange(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  changed() {
    for (const listener of this.listeners) listener();
  }

  // (Re)connects as the global settings say; settings that lead to the same
  // place change nothing (a pairing URL with a new key is another place).
  use(global = {}) {
    const target = engineTarget(global);
    if (this.target && (target.url !== undefined
      ? target.url === this.target.url && this.client
      : target.reason === this.target.reason)) return;
    this.target = target;
    this.url = target.shown ?? null;
    if (this.client) this.client.close();
    this.client = null;
    this.setOnline(false);
    if (target.reason) {
      this.setStatus(target.reason);
      this.changed();
      return;
    }
    this.setStatus('connecting');
    const client = new KemClient(target.url, { WebSocket, ...SURFACE_OPTIONS });
    this.client = client;
    client.on('state', (state) => {
      if (client !== this.client) return;
      if (state === 'connecting') this.watchAttempt(client);
      const online = state === 'open';
      if (online) this.setStatus('ok', client);
      else if (this.online) this.setStatus('unreachable');  // it was up and went: an attempt says why next
      if (online !== this.online) {
        this.setOnline(online);
        this.changed();
      }
    });
    client.subscribe((vitals) => this.onVitals(vitals), (event) => this.onEvent(event));
    client.subscribeAngle((angle) => {
      if (client !== this.client) return;
      this.angle = angle > 0 ? angle : null;
      this.changed();
    });
    client.subscribeTimecode(({ timecode }) => {
      if (client !== this.client) return;
      this.timecodePushed = true;
      this.setTimecode(timecode);
    });
    client.subscribeMeters((meters) => {
      if (client !== this.client) return;
      this.meters = meters;
      this.announceLive();
    });
    this.watchAttempt(client);  // starts it; the client keeps trying in the background
    this.changed();
  }

  setOnline(online) {
    this.online = online;
    if (!online) {
      this.angle = null;  // told again at once after the reconnect
      this.meters = null;
    }
  }

  // One attempt's outcome: kem-client settles connect()'s promise with the
  // attempt under way (or starts one), and rejects it with the reason that
  // attempt failed (the engine refused the proof, another engine answered,
  // nothing did, or this Node.js cannot pair).
  watchAttempt(client) {
    client.connect().catch((err) => {
      if (client !== this.client) return;
      this.setStatus(err.reason ?? 'unreachable');
      this.changed();
    });
  }

  // The status for a reason ('ok', 'connecting', or why it is not up).
  setStatus(reason, client = null) {
    const { address = '', paired = false } = this.target ?? {};
    let words;
    if (reason === 'ok') words = paired ? connectedWords(client.device, client.scopes) : `Connected to KEM Engine at ${address}`;
    else if (reason === 'connecting') words = `Connecting to KEM Engine at ${address}`;
    else words = failureWords(reason, address, paired);
    this.status = { ok: reason === 'ok', reason, words, short: reason === 'ok' ? null : keyWords(reason, paired) };
  }

  // A new timecode, announced at once when the last announcement is
  // TIMECODE_REFRESH_MS old, else when it is (only the latest is shown).
  setTimecode(timecode) {
    if (timecode === this.timecode) return;
    this.timecode = timecode;
    this.announceLive();
  }

  // The timecode and the meters change many times a second while the host
  // plays: announced at most every TIMECODE_REFRESH_MS, the latest last.
  announceLive() {
    if (this.timecodeTimer) return;
    const wait = this.timecodeShownAt + TIMECODE_REFRESH_MS - Date.now();
    const announce = () => {
      this.timecodeTimer = null;
      this.timecodeShownAt = Date.now();
      this.changed();
    };
    if (wait <= 0) announce();
    else this.timecodeTimer = setTimeout(announce, wait);
  }

  onVitals(vitals) {
    let changed = false;
    if (!this.timecodePushed && vitals.timecode !== this.timecode) {
      this.timecode = vitals.timecode;
      changed = true;
    }
    for (const flag of FLAGS) {
      if (typeof vitals[flag] === 'boolean' && vitals[flag] !== this.flags[flag]) {
        this.flags[flag] = vitals[flag];
        changed = true;
      }
    }
    if (changed) this.changed();
  }

  onEvent(event) {
    if (event.kind !== 'transport') return;
    const flag = EVENT_FLAG[event.type];
    if (flag) this.flags[flag] = Boolean(event.on);
    // Stop on and pause on end playing, as the vitals will say.
    if ((event.type === 'stop' || event.type === 'pause') && event.on) this.flags.playing = false;
    this.changed();
  }

  // Runs one request for a key press: rejects at once when not connected
  // (nothing is sent, nothing queued); a request with no reply within 2 s
  // rejects with the reason 'timeout' (it was sent; it is never sent again).
  async press(run) {
    if (!this.online || !this.client) throw new Error('offline');
    return run(this.client);
  }

  // The key lights when the engine's tally says the camera is on screen, not
  // on the confirmation: the host may switch later, or not at all.
  async switchCamera(angle) {
    return this.press((client) => client.setMulticamAngle(angle));
  }

  async exec(group, name) {
    return this.press((client) => client.exec(group, name));
  }

  async listCommands() {
    return this.press((client) => client.listCommands());
  }

  close() {
    if (this.client) this.client.close();
    this.client = null;
    clearTimeout(this.timecodeTimer);
    this.timecodeTimer = null;
  }
}
