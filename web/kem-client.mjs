// kem-client.mjs — a dependency-free client for KEM Engine, for browsers and Node.
//
//   import { KemClient } from 'kem-engine-client';    // or './kem-client.mjs'
//   const kem = new KemClient();                      // ws://127.0.0.1:7890/
//   await kem.connect();
//   console.log(await kem.getVersion());              // "1.2.4"
//   kem.subscribe((vitals) => console.log(vitals.playing), (event) => console.log(event));
//   const stop = kem.subscribeTimecode(({ timecode }) => console.log(timecode));  // stop() ends it
//
//   const desk = new KemClient('kem://4f1c…:Zm9v…@192.168.1.20:7892/');  // a paired device (Node)
//
// Browsers and Node 22 have a WebSocket built in; on Node 20 the client loads the
// `ws` package itself when it is installed (or pass { WebSocket }).
//
// The server answers one connection's requests in order, so replies are matched
// to requests by order; pushed "vitals:" and "event:" messages are told apart by
// their prefix. Error replies reject with a KemError whose `reason` is the
// server's reason word ("parse", "nosuite", "notimeline", "noclip", "range",
// "alloc", "count", and "denied": the connection may not run that command,
// see `scopes`), or one of the client's own: "timeout", "disconnected",
// and for connect(): "local-network-access" (the browser blocks this page from
// reaching the computer it runs on), "origin-refused" (KEM Engine refused the
// page's origin; Node only, browsers do not tell), "unreachable" (nothing
// answered on the port), and with a pairing URL "pairing-refused" (the engine
// refused this device's proof), "engine-proof" (what answered could not prove
// it is the engine this device was paired with) and "not-supported" (pairing
// in a browser).
//
// A lost connection is made again with back-off. Each subscription is then
// renewed, and the engine answers each with the current state (the camera on
// screen, the timecode, the meters); get.info is read again (scopes, device).
// Events resume where the app left them (events.since in docs/protocol.md):
// those raised while the link was down come first, once and in order, then
// live ones; when the engine no longer has them all, on('missed') says so in
// words, after the client has read again what it shows. A paired link that
// stops carrying anything is noticed within 5 s (see KEEPALIVE_AFTER_MS).
//
// Paired devices: a pairing URL, kem://DEVICE:KEY@HOST:PORT/ as `kem pair`
// prints it, takes the client to the engine's proof at ws://HOST:PORT/kem-pair
// instead of the origin policy; once both sides have proven that they hold the
// device's key, every message both ways is sealed (docs/protocol.md, "Paired
// devices"). The rest is the same client. Pairing needs Node's crypto, loaded
// only when a pairing URL connects; a browser page cannot pair (a page on the
// network is not a secure context) and keeps to ws://127.0.0.1:7890/.
//
// Local Network Access: Chromium-based browsers stop a page served from the
// internet from opening ws://127.0.0.1 unless the user allowed the site to reach
// the local network. The client reads that permission ("loopback-network", or
// "local-network-access" in older builds), reports it through
// on('permission'), rejects connect() with reason "local-network-access" when
// it is denied, pauses reconnecting while it stays denied, and goes on by
// itself once it is granted. While it is "prompt", connecting makes the browser
// ask, and the state is "awaiting-permission". See docs/browsers.md.

export const DEFAULT_URL = 'ws://127.0.0.1:7890/';
// What a control surface (a Stream Deck key, a Companion button) wants: a
// press answered or given up within 2 s, and a lost engine found again
// within 2 s. Shared by the integrations so both behave alike.
export const SURFACE_OPTIONS = Object.freeze({ timeoutMs: 2000, maxBackoffMs: 2000 });

// The permission's names, newest first.
export const LOCAL_NETWORK_PERMISSIONS = ['loopback-network', 'local-network-access'];

// What a connection may do, as the engine grants it per origin (origins.txt):
// every question and subscription, switching cameras, running host commands,
// the diagnostics. A connection told no "scopes" in get.info holds them all.
export const ALL_SCOPES = Object.freeze(['read', 'switch', 'exec', 'diag']);

// How long a paired connection may take from the first byte to both proofs
// done: the engine's upgrade (3 s), its hello (held up to 8 s after failed
// proofs from this address) and its answer to this device's proof (5 s).
//
// It is also what brings a device back quickly after a black hole. The link
// is counted dead about 5 s into the hole, and the first attempt starts a
// quarter second later. Where the way to the engine still takes connections
// (a relay, a router that proxies, a link whose segments are held and
// retransmitted), that attempt's upgrade waits in the hole and goes through
// the moment the link returns: one attempt kept for 20 s spans a hole of
// about 15 s more, and the device is back within a few round trips of the
// return (the upgrade, the proof, get.info, the subscriptions). Giving up on
// attempts sooner and starting new ones would not be faster: each abandoned
// upgrade would still reach the engine when the link returns, all at once,
// and each counts there as a failed proof from this address, which slows
// the next proof (250 ms, doubling up to 8 s) and can take the 2 proofs the
// engine lets one address have in progress. An attempt that ran out of this
// time is followed by the next one after the first back-off step, not a
// doubled one (see closed() in open()): the wait was the time limit itself, so
// a link that returns finds an attempt under way but for a quarter second in
// twenty. Refusals, which end an attempt at once, still double the back-off.
const PROOF_MS = 20000;

// A paired link is watched from the device's side: after 2 s in which nothing
// came from the engine (no message, no ping), a sealed get.version asks for a
// word (its reply is not given to the app); after 5 s without anything the
// link counts as dead, the socket is ended at once (no close handshake to wait
// for over a link that carries nothing) and the client reconnects with
// back-off, proving itself again. A message is the only keepalive a browser's
// or Node's own WebSocket can send; the ws package answers the engine's pings
// by itself, and the engine's own rule (a ping after 3 s, dropped after 10 s
// of silence) frees its side.
//
// Plain ws:// connections are not watched: the engine takes them on
// 127.0.0.1 only, where a link does not stall (an engine or a host that ends
// closes its sockets, and the client hears it at once), and a keepalive would
// put bytes on the wire of today's apps that they never asked for.
const KEEPALIVE_AFTER_MS = 2000;
const LINK_DEAD_MS = 5000;

// What the app is told (on('missed')) when the engine no longer holds every
// event since the last one the client heard: after it has read the state again.
export const MISSED_EVENTS_MESSAGE = 'some transport or marker events were missed while the link was down: '
  + 'what is shown has been read again';

const HINTS = {
  'local-network-access': 'the browser blocks this page from reaching KEM Engine on this computer. '
    + 'Allow local network access for this site when the browser asks, or in the site settings next to '
    + 'the address bar; the panel then connects by itself.',
  'local-network-access-insecure': 'the browser blocks this page from reaching KEM Engine on this computer, '
    + 'and a page served over plain http from the internet cannot even ask. Open the panel over https.',
  'origin-refused': 'KEM Engine refused this origin. Add its host to origins.txt (see docs/protocol.md).',
  'origin-refused-node': 'KEM Engine refused this client: an origin not in origins.txt, or lock-down, which lets '
    + 'in only programs of the user the engine runs as (a program of another account pairs instead: '
    + 'kem pair NAME --local; docs/security.md; `node web/kem-doctor.mjs` tells more).',
  unreachable: 'nothing answers at this address. Is the editing host (or kem-devhost) running? '
    + '`node web/kem-doctor.mjs` tells more.',
  'unreachable-paired': 'nothing answers for paired devices at this address. Is KEM Engine on the network there '
    + '(kem lan on, on the editor\'s computer), and is the address still the one in the pairing URL (kem devices)?',
  'pairing-refused': 'the engine refused this device\'s proof: pair again with kem pair (the device was unpaired, '
    + 'paired again under a new key, or the pairing URL is not the one kem pair printed).',
  'engine-proof': 'this is not the engine you paired with: what answers at this address could not prove that it holds '
    + 'this device\'s key, and was sent no message after the device\'s proof. Check the address in the pairing URL '
    + '(kem devices on the editor\'s computer); if the engine moved to another computer, pair again there.',
  'not-supported': 'a browser page cannot pair: a page on the network is not a secure context (no crypto to prove '
    + 'itself with), and no page keeps a device\'s key from its scripts. Pages connect to ws://127.0.0.1:7890/ '
    + '(docs/browsers.md); pairing is for programs.',
  'not-supported-runtime': 'pairing needs Node\'s crypto module (node:crypto, with HKDF), which this runtime does not '
    + 'have.',
  'closed-at-once': 'the engine at this address ended the connection as soon as it was made: after a failed proof it '
    + 'refuses the address for a few seconds (longer after each failure, up to 8 s), and it takes only so many '
    + 'connections at once; the client tries again.',
  'closed-before-hello': 'the engine ended the connection before its hello: it takes only a few connections and '
    + 'proofs at once; the client tries again.',
  'proof-timeout': `the engine did not finish the pairing proof within ${PROOF_MS / 1000} s.`,
};

const TOKEN_GONE = 'KemClient: tokens are no longer accepted. Pair the program instead: kem pair NAME prints a pairing '
  + 'URL to pass as the url (kem pair NAME --local for a program of another account on this computer).';

export class KemError extends Error {
  constructor(command, reason, hint) {
    super(hint ? `${command}: ${reason}: ${hint}` : `${command}: ${reason}`);
    this.name = 'KemError';
    this.command = command;
    this.reason = reason;
  }
}

const inBrowser = typeof window !== 'undefined' && typeof document !== 'undefined';

// Node 20 has no WebSocket: the ws package, when installed, stands in.
async function loadNodeWebSocket() {
  try {
    return (await import('ws')).default;
  } catch {
    throw new Error('no WebSocket here: install the ws package (npm install ws), or pass { WebSocket }');
  }
}

// --- paired devices -------------------------------------------------------------
//
// The device's side of the proof and of the sealed frames, to the bytes of
// docs/protocol.md ("Paired devices"). Everything here runs in Node only, on
// the node:crypto module handed in; the key never leaves this object's fields.

const PAIR_MAGIC = 'kem-pair';
const PAIR_VERSION = 1;
const HELLO_BYTES = PAIR_MAGIC.length + 1 + 32;
const TAG_BYTES = 32;
const LABEL = {
  deviceProof: 'kem-pair 1 device proof',
  engineProof: 'kem-pair 1 engine proof',
  toEngine: 'kem-pair 1 device to engine',
  toDevice: 'kem-pair 1 engine to device',
};
// The direction byte of a sealed frame's tag.
const TO_ENGINE = Uint8Array.of(1);
const TO_DEVICE = Uint8Array.of(2);

const utf8 = new TextEncoder();

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// A sequence number as the 8 big-endian bytes the frames use.
function sequenceBytes(sequence) {
  const bytes = new Uint8Array(8);
  new DataView(bytes.buffer).setBigUint64(0, sequence);
  return bytes;
}

// The 32 bytes of a key in base64url without padding (43 characters); null
// for anything else, a key whose spare bits are not zero included (a typo).
function keyFromText(text) {
  if (!/^[A-Za-z0-9_-]{43}$/.test(text)) return null;
  const binary = atob(`${text.replace(/-/g, '+').replace(/_/g, '/')}=`);
  const again = btoa(binary).slice(0, 43).replace(/\+/g, '-').replace(/\//g, '_');
  return again === text ? Uint8Array.from(binary, (c) => c.charCodeAt(0)) : null;
}

// A pairing URL, kem://DEVICE:KEY@HOST:PORT/, taken apart: { device, key,
// address (HOST:PORT), socketUrl (ws://HOST:PORT/kem-pair), shown (the URL
// without its key) }. HOST is a name, an IPv4 address or [an IPv6 address].
// Throws a TypeError, naming nothing of what it was given (it may hold a
// key), for anything else.
const PAIRING_URL = /^kem:\/\/([A-Za-z0-9-]{1,64}):([A-Za-z0-9_-]{43})@(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+):(\d{1,5})\/?$/i;

export function parsePairingUrl(text) {
  const [, device, keyText, host, port] = PAIRING_URL.exec(String(text)) ?? [];
  const key = keyText ? keyFromText(keyText) : null;
  if (!key || !(Number(port) >= 1 && Number(port) <= 65535)) {
    throw new TypeError('not a pairing URL: give it as kem pair printed it, kem://DEVICE:KEY@HOST:PORT/');
  }
  const address = `${host}:${Number(port)}`;
  return { device, key, address, socketUrl: `ws://${address}/kem-pair`, shown: `kem://${device}@${address}/` };
}

// One attempt's proof and, once both sides are proven, its sealed frames.
// `nonce` is this device's 32 fresh bytes (given only to recompute known bytes).
export class PairingSession {
  #crypto;
  #key;
  #device;
  #nonce;
  #transcript = null;
  #toEngine = null;  // AES key || MAC key, device to engine
  #toDevice = null;
  #sent = 0n;
  #received = 0n;

  constructor(crypto, { device, key }, nonce = crypto.randomBytes(32)) {
    this.#crypto = crypto;
    this.#key = key;
    this.#device = utf8.encode(device);
    this.#nonce = nonce;
  }

  #mac(key, ...parts) {
    const hmac = this.#crypto.createHmac('sha256', key);
    for (const part of parts) hmac.update(part);
    return new Uint8Array(hmac.digest());
  }

  #same(a, b) {
    return a.length === b.length && this.#crypto.timingSafeEqual(a, b);
  }

  // AES-256-CTR from the counter block s || 8 zero bytes: sealing and opening alike.
  #ctr(keys, sequence, data) {
    const cipher = this.#crypto.createCipheriv('aes-256-ctr', keys.subarray(0, 32), concat(sequence, new Uint8Array(8)));
    return concat(cipher.update(data), cipher.final());
  }

  // The device's proof answering the engine's hello: n || id || Nd || tagD.
  // null when `hello` is not a hello of this version (then nothing is sent).
  proofFor(hello) {
    if (this.#transcript || hello.length !== HELLO_BYTES || hello[PAIR_MAGIC.length] !== PAIR_VERSION
      || String.fromCharCode(...hello.subarray(0, PAIR_MAGIC.length)) !== PAIR_MAGIC) return null;
    const body = concat([this.#device.length], this.#device, this.#nonce);
    this.#transcript = concat(hello, body);
    return concat(body, this.#mac(this.#key, LABEL.deviceProof, this.#transcript));
  }

  // Whether `proof` is the engine's (compared in constant time); when it is,
  // the session keys are made and the key itself is let go.
  acceptEngine(proof) {
    if (!this.#transcript || this.#toEngine) return false;
    if (!this.#same(proof, this.#mac(this.#key, LABEL.engineProof, this.#transcript))) return false;
    const derive = (info) => new Uint8Array(this.#crypto.hkdfSync('sha256', this.#key, this.#transcript, info, 64));
    this.#toEngine = derive(LABEL.toEngine);
    this.#toDevice = derive(LABEL.toDevice);
    this.#key = null;
    return true;
  }

  // One message to the engine: C || tag, under the next sequence number.
  seal(text) {
    const sequence = sequenceBytes(this.#sent);
    this.#sent += 1n;
    const sealed = this.#ctr(this.#toEngine, sequence, utf8.encode(text));
    return concat(sealed, this.#mac(this.#toEngine.subarray(32), TO_ENGINE, sequence, sealed));
  }

  // The text of one frame from the engine; null when its tag is not the one
  // the next sequence number gives (forged, flipped, replayed, dropped or
  // reordered) or it holds no message. A null ends the connection.
  open(payload) {
    if (!this.#toDevice || payload.length <= TAG_BYTES) return null;
    const sealed = payload.subarray(0, payload.length - TAG_BYTES);
    const sequence = sequenceBytes(this.#received);
    const tag = this.#mac(this.#toDevice.subarray(32), TO_DEVICE, sequence, sealed);
    if (!this.#same(payload.subarray(payload.length - TAG_BYTES), tag)) return null;
    this.#received += 1n;
    return new TextDecoder().decode(this.#ctr(this.#toDevice, sequence, sealed));
  }
}

// node:crypto for a pairing URL, loaded only then; never in a browser. (The
// comments keep bundlers from reaching for it when they pack a page.)
async function loadPairingCrypto() {
  if (inBrowser) throw new Error('a browser page');
  const crypto = await import(/* webpackIgnore: true */ /* @vite-ignore */ 'node:crypto');
  if (typeof crypto.hkdfSync !== 'function') throw new Error('no HKDF in this crypto module');
  return crypto;
}

function bytesOf(data) {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return null;  // a text frame, which no step of the proof or the sealed frames uses
}

// A WebSocket as the client uses one (send, close, readyState, on* handlers),
// over the engine's proof: 'open' once both sides have proven themselves,
// every message in and out sealed. An engine that cannot prove itself is sent
// nothing after this device's proof: not even a close frame with the ws
// package, an empty one with a built-in WebSocket (which cannot end a
// connection otherwise). `failure` holds [reason, hint] when the attempt
// ended in the proof.
class PairedSocket {
  constructor(WebSocket, crypto, pairing) {
    this.onopen = null;
    this.onmessage = null;
    this.onclose = null;
    this.onerror = null;
    this.failure = null;
    this.stage = 'upgrade';  // then 'hello', 'proof', 'sealed'; 'ended' once aborted or closed
    this.session = new PairingSession(crypto, pairing);
    this.deadline = setTimeout(() => this.abort('timeout', HINTS['proof-timeout']), PROOF_MS);
    // When the engine was last heard from (performance.now()): any frame, and
    // with the ws package its pings and pongs too.
    this.heardAt = performance.now();
    const ws = new WebSocket(pairing.socketUrl);
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    ws.onopen = () => { if (this.stage === 'upgrade') this.stage = 'hello'; };
    ws.onmessage = (event) => {
      this.heardAt = performance.now();
      this.receive(bytesOf(event.data));
    };
    if (typeof ws.on === 'function') {
      const heard = () => { this.heardAt = performance.now(); };
      ws.on('ping', heard);
      ws.on('pong', heard);
    }
    // Closed (or failed) while the engine held this device's proof: it refused it.
    const refused = () => {
      if (this.failure) return;
      if (this.stage === 'proof') this.failure = ['pairing-refused', HINTS['pairing-refused']];
      if (this.stage === 'hello') this.failure = ['unreachable', HINTS['closed-before-hello']];
    };
    ws.onerror = (event) => {
      if (this.stage === 'ended') return;
      refused();
      this.onerror?.(event);
    };
    ws.onclose = (event) => {
      refused();
      this.end(event);
    };
  }

  get readyState() {
    if (this.stage === 'sealed') return this.ws.readyState;
    return this.stage === 'ended' ? 3 : 0;
  }

  receive(bytes) {
    if (this.stage === 'hello') {
      const proof = bytes && this.session.proofFor(bytes);
      if (!proof) return this.abort('engine-proof', `${HINTS['engine-proof']} (it did not greet as KEM Engine does)`);
      this.stage = 'proof';
      this.ws.send(proof);
    } else if (this.stage === 'proof') {
      if (!bytes || !this.session.acceptEngine(bytes)) return this.abort('engine-proof', HINTS['engine-proof']);
      clearTimeout(this.deadline);
      this.stage = 'sealed';
      this.onopen?.({});
    } else if (this.stage === 'sealed') {
      const text = bytes && this.session.open(bytes);
      if (text === null) return this.abort();
      this.onmessage?.({ data: text });
    }
    return undefined;
  }

  send(text) {
    if (this.stage === 'sealed') this.ws.send(this.session.seal(text));
  }

  close() {
    if (this.stage === 'sealed') this.ws.close();
    else this.abort();
  }

  // Ends the connection at once, without a close frame where the WebSocket
  // allows it (ws's terminate; a built-in WebSocket has only close), and
  // reports the end without waiting for a peer that may never answer.
  abort(reason, hint) {
    if (this.stage === 'ended') return;
    if (reason && !this.failure) this.failure = [reason, hint];
    if (typeof this.ws.terminate === 'function') this.ws.terminate();
    else this.ws.close();
    this.end({ code: 1006, reason: '' });
  }

  // The end, told once.
  end(event) {
    if (this.stage === 'ended') return;
    this.stage = 'ended';
    clearTimeout(this.deadline);
    this.onclose?.(event);
  }
}

// How each request's replies are read: `take(message)` returns undefined while
// more lines belong to the request, or { value } / { error } when it is complete.
function single(replyName, parse = (payload) => payload, okName = replyName) {
  return (message) => {
    if (message.startsWith(replyName + '.error:')) return { error: message.slice(replyName.length + 7) };
    if (message.startsWith(okName + ':')) return { value: parse(message.slice(okName.length + 1)) };
    return { error: `unexpected reply ${JSON.stringify(message)}` };
  };
}

const parseJson = (payload) => JSON.parse(payload);
const parseSize = (payload) => {
  const [width, height] = payload.split(':').map(Number);
  return { width, height };
};

function fieldsFromTransitions(payload) {
  // name:duration:name:duration, where a name may itself hold ':' (sent as the host gave it).
  const parts = payload.split(':');
  const endDuration = Number(parts.pop());
  // The start duration is the first all-digit field after the first name that leaves a name behind.
  for (let i = 1; i < parts.length - 1; i += 1) {
    if (/^-?\d+$/.test(parts[i])) {
      return {
        start: { name: parts.slice(0, i).join(':'), duration: Number(parts[i]) },
        end: { name: parts.slice(i + 1).join(':'), duration: endDuration },
      };
    }
  }
  return { start: { name: parts[0], duration: Number(parts[1]) }, end: { name: parts[2], duration: endDuration } };
}

export class KemClient {
  // A pairing URL's parts (parsePairingUrl), and node:crypto once loaded.
  #pairing = null;
  #crypto = null;
  // Where the app's events stand, for events.since: the engine's run and the
  // number of the last event given to the app (null run: none known, so the
  // next subscription starts from now). `asks` are the events.since texts
  // sent on this socket whose reply has not come; `counting` is whether the
  // events that arrive are numbered (after a reply, on an engine that has it).
  #events = { run: null, last: 0, asks: [], counting: false, fallback: null };
  // The dead-link watch of a paired connection (its timer).
  #watch = null;
  // How many angle pushes have come, so that a re-read angle older than a push is not shown.
  #anglePushes = 0;

  constructor(url = DEFAULT_URL, options = {}) {
    if (options.token !== undefined && options.token !== null) throw new TypeError(TOKEN_GONE);
    if (/^kem:/i.test(url)) {
      this.#pairing = parsePairingUrl(url);
      // What is shown of it (messages, logs) leaves the key out.
      this.url = this.#pairing.shown;
    } else {
      this.url = url;
    }
    this.timeoutMs = options.timeoutMs ?? 5000;
    this.reconnect = options.reconnect ?? true;
    this.backoffMs = options.backoffMs ?? 250;
    this.maxBackoffMs = options.maxBackoffMs ?? 5000;
    this.WebSocket = options.WebSocket ?? globalThis.WebSocket ?? null;
    this.state = 'closed';
    // What this connection may do (ALL_SCOPES, or fewer for a page listed with
    // scope words), known once connect() has resolved; null before.
    this.scopes = null;
    // The paired device's name as the engine knows it (get.info), for a
    // pairing URL; null otherwise, and before connect() has resolved.
    this.device = null;
    this.permission = inBrowser ? 'unknown' : 'unsupported';
    this.permissionStatus = null;
    this.socket = null;
    this.pending = [];
    this.listeners = {
      state: new Set(), vitals: new Set(), event: new Set(), angle: new Set(), timecode: new Set(), meters: new Set(),
      message: new Set(), permission: new Set(), denied: new Set(), missed: new Set(),
    };
    // How many subscribe* calls of each kind are still in force; a kind is
    // subscribed on the wire while its count is above 0.
    this.subscriptions = { vitals: 0, angle: 0, timecode: 0, meters: 0 };
    this.closing = false;
    this.retryDelay = this.backoffMs;
    this.retryTimer = null;
    this.opened = null;
  }

  // --- connection -----------------------------------------------------------

  // Resolves once the connection is open. Rejects with a KemError when the
  // first attempt fails ("local-network-access", "origin-refused" or
  // "unreachable"); unless closed, the client goes on trying in the background
  // (except while local network access stays denied) and reports 'open'
  // through on('state').
  connect() {
    this.closing = false;
    if (this.state === 'open') return Promise.resolve();
    if (!this.opened) {
      this.opened = new Promise((resolve, reject) => {
        this.resolveOpened = resolve;
        this.rejectOpened = reject;
      });
      this.opened.catch(() => {});  // a caller that does not wait still gets state events
      // An attempt under way settles this promise; otherwise one starts now.
      if (this.state !== 'connecting' && this.state !== 'awaiting-permission') this.start();
    }
    return this.opened;
  }

  async start() {
    clearTimeout(this.retryTimer);
    if (this.#pairing && !this.#crypto) {
      try {
        this.#crypto = await loadPairingCrypto();
      } catch {
        // Retrying cannot help: no attempt is made at all.
        this.fail(new KemError('connect', 'not-supported', HINTS[inBrowser ? 'not-supported' : 'not-supported-runtime']));
        this.setState('closed');
        return;
      }
    }
    try {
      if (!this.WebSocket) this.WebSocket = await loadNodeWebSocket();
    } catch (err) {
      this.fail(new KemError('connect', 'unreachable', String(err.message ?? err)));
      return;
    }
    await this.watchPermission();
    if (this.closing) return;
    this.open();
  }

  close() {
    this.closing = true;
    clearTimeout(this.retryTimer);
    clearTimeout(this.#watch);
    if (this.socket) this.socket.close();
    this.setState('closed');
  }

  // on('state' | 'vitals' | 'event' | 'angle' | 'timecode' | 'meters' | 'message' | 'permission' | 'denied'
  // | 'missed', callback); returns a function that removes it. 'missed' is told, with
  // MISSED_EVENTS_MESSAGE, when the client came back too late to be given every event it
  // missed (the engine restarted, or more than 30 s or 1,024 events went by), once it has
  // read the state again.
  on(kind, callback) {
    this.listeners[kind].add(callback);
    return () => this.listeners[kind].delete(callback);
  }

  // The local-network permission of this page: 'granted', 'denied', 'prompt',
  // or 'unsupported' (Node, or a browser that has no such permission).
  async localNetworkAccess() {
    await this.watchPermission();
    return this.permission;
  }

  async watchPermission() {
    if (this.permission !== 'unknown') return;
    const permissions = globalThis.navigator?.permissions;
    for (const name of LOCAL_NETWORK_PERMISSIONS) {
      try {
        const status = await permissions.query({ name });
        this.permissionStatus = status;
        status.addEventListener('change', () => this.setPermission(status.state));
        this.setPermission(status.state);
        return;
      } catch {
        // not this name here: try the next
      }
    }
    this.setPermission('unsupported');
  }

  setPermission(permission) {
    if (this.permission === permission) return;
    this.permission = permission;
    for (const cb of this.listeners.permission) cb(permission);
    // Allowed at last: go on at once instead of waiting for the next retry.
    if (permission === 'granted' && this.state === 'blocked' && !this.closing) {
      clearTimeout(this.retryTimer);
      this.retryDelay = this.backoffMs;
      this.open();
    }
  }

  // Why a connection that never opened failed, from what the socket and the browser tell.
  async failureReason(detail, socket) {
    if (socket?.failure) return socket.failure;
    if (this.#pairing) {
      // Something took the connection and ended it before the upgrade (ws
      // says "socket hang up"): the engine refusing this address for now.
      if (/hang up|ECONNRESET/i.test(detail)) return ['unreachable', `${HINTS['closed-at-once']} (${detail})`];
      return ['unreachable', `${HINTS['unreachable-paired']}${detail ? ` (${detail})` : ''}`];
    }
    if (inBrowser) {
      // The browser decides on the permission as the connection is made: read
      // it again. Denied now means the browser stopped this connection (a
      // prompt answered "Block", a site blocked, or a plain-http page that
      // cannot ask). Still "prompt" means no decision was needed: the port
      // did not answer.
      if (this.permissionStatus) this.setPermission(this.permissionStatus.state);
      if (this.permission === 'denied') {
        return ['local-network-access',
          HINTS[globalThis.isSecureContext ? 'local-network-access' : 'local-network-access-insecure']];
      }
      return ['unreachable', HINTS.unreachable];
    }
    if (/\b403\b/.test(detail)) return ['origin-refused', HINTS['origin-refused-node']];
    return ['unreachable', `${HINTS.unreachable}${detail ? ` (${detail})` : ''}`];
  }

  fail(error) {
    if (this.rejectOpened) this.rejectOpened(error);
    this.opened = null;
    this.resolveOpened = null;
    this.rejectOpened = null;
  }

  open() {
    this.scopes = null;  // told again by this connection's get.info
    this.device = null;
    this.setState(this.permission === 'prompt' ? 'awaiting-permission' : 'connecting');
    let socket;
    try {
      socket = this.#pairing ? new PairedSocket(this.WebSocket, this.#crypto, this.#pairing) : new this.WebSocket(this.url);
    } catch (err) {
      this.fail(new KemError('connect', 'unreachable', String(err.message ?? err)));
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    let opened = false;
    let detail = '';
    socket.onopen = async () => {
      opened = true;
      this.retryDelay = this.backoffMs;
      if (this.#pairing) this.watchLink(socket);
      // What this connection may do, asked before anything else is sent;
      // 'open' is reported once it is known.
      try {
        const info = await this.request('get.info', single('info', parseJson), true);
        this.scopes = info.scopes ?? ALL_SCOPES;
        this.device = info.device ?? null;
      } catch {
        this.scopes = ALL_SCOPES;
      }
      if (this.socket !== socket || this.closing || socket.readyState !== 1) return;  // it ended meanwhile
      this.setState('open');
      for (const [kind, count] of Object.entries(this.subscriptions)) {
        if (count > 0) this.sendSubscription(kind, 'subscribe');
      }
      if (this.resolveOpened) this.resolveOpened();
      this.opened = null;
      this.resolveOpened = null;
      this.rejectOpened = null;
    };
    socket.onmessage = (e) => {
      // Nothing of a socket given up (a dead link) is read after it.
      if (this.socket === socket) this.receive(typeof e.data === 'string' ? e.data : String(e.data));
    };
    // The end of this socket, whichever event tells it first (Node 22's own
    // WebSocket reports a refused connection with an error and no close).
    const closed = async () => {
      if (this.socket !== socket) return;
      this.socket = null;
      clearTimeout(this.#watch);
      clearTimeout(this.#events.fallback);
      this.#events.asks = [];
      this.#events.counting = false;
      for (const p of this.pending.splice(0)) {
        clearTimeout(p.timer);
        if (!p.timedOut) p.reject(new KemError(p.command, 'disconnected'));
      }
      let blocked = false;
      if (!opened) {
        const [reason, hint] = await this.failureReason(detail, socket);
        blocked = reason === 'local-network-access';
        this.fail(new KemError('connect', reason, hint));
        // A pairing attempt that ran out of time waited long enough: the next
        // one starts after the first back-off step (see PROOF_MS).
        if (reason === 'timeout') this.retryDelay = this.backoffMs;
      }
      if (this.closing || !this.reconnect) {
        this.setState('closed');
        return;
      }
      if (blocked) {
        // Retrying cannot help until the user allows the site: wait for the
        // permission's change event (setPermission goes on from there).
        this.setState('blocked');
        return;
      }
      this.scheduleReconnect();
    };
    socket.onclose = closed;
    // Node's ws tells why (an HTTP status, a refused connection); browsers do not.
    socket.onerror = (e) => {
      detail = String(e?.message ?? e?.error?.message ?? '');
      if (!opened) closed();
    };
  }

  scheduleReconnect() {
    if (this.closing || !this.reconnect) return;
    this.setState('reconnecting');
    clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => this.start(), this.retryDelay);
    this.retryDelay = Math.min(this.retryDelay * 2, this.maxBackoffMs);
  }

  // The dead-link watch of a paired socket (see KEEPALIVE_AFTER_MS): one timer,
  // set for the next moment something is due rather than at every message.
  // A request that keeps the engine busy (a timeline scan with its budget)
  // counts as heard until its budget is spent: the engine answers nothing,
  // not even a ping, while it works.
  watchLink(socket) {
    let keptAlive = -Infinity;  // when the last keepalive was sent
    const check = () => {
      if (this.socket !== socket) return;
      const now = performance.now();
      const head = this.pending[0];
      const heard = Math.max(socket.heardAt, head?.busyMs ? head.sentAt + head.busyMs : -Infinity);
      if (now - heard >= LINK_DEAD_MS) {
        socket.abort();
        return;
      }
      if (now - heard >= KEEPALIVE_AFTER_MS && keptAlive < heard) {
        keptAlive = now;
        this.request('get.version', single('version'), true, { quiet: true }).catch(() => {});
      }
      const due = (keptAlive < heard ? heard + KEEPALIVE_AFTER_MS : heard + LINK_DEAD_MS) - now;
      this.#watch = setTimeout(check, Math.max(due, 5));
    };
    clearTimeout(this.#watch);
    check();
  }

  setState(state) {
    if (this.state === state) return;
    this.state = state;
    for (const cb of this.listeners.state) cb(state);
  }

  receive(message) {
    const push = message.startsWith('vitals:') || message.startsWith('event:');
    const eventsReply = !push && this.#events.asks.length > 0 && /^events\.(since|missed|error):/.test(message);
    // Every message as it came, but the keepalive's reply.
    if (push || eventsReply || !this.pending[0]?.quiet) for (const cb of this.listeners.message) cb(message);
    if (eventsReply) {
      this.eventsAnswered(message);
      return;
    }
    if (message.startsWith('vitals:')) {
      let vitals;
      try { vitals = JSON.parse(message.slice(7)); } catch { return; }
      for (const cb of this.listeners.vitals) cb(vitals);
      return;
    }
    if (message.startsWith('event:')) {
      const rest = message.slice(6);
      const colon = rest.indexOf(':');
      let data;
      try { data = JSON.parse(rest.slice(colon + 1)); } catch { return; }
      const event = { kind: rest.slice(0, colon), ...data };
      // The camera on screen, the timecode and the meters have callbacks of
      // their own (subscribeAngle, subscribeTimecode, subscribeMeters); the
      // event callbacks keep to what vitals.subscribe brings.
      if (event.kind === 'angle') {
        this.#anglePushes += 1;
        for (const cb of this.listeners.angle) cb(event.angle);
        return;
      }
      if (event.kind === 'timecode') {
        const { timecode, displayMode, ticks } = event;
        for (const cb of this.listeners.timecode) cb({ timecode, displayMode, ticks });
        return;
      }
      if (event.kind === 'meters') {
        const { peakDb, holdDb } = event;
        for (const cb of this.listeners.meters) cb({ peakDb, holdDb });
        return;
      }
      // Each transport and marker event is the next of the engine's numbers.
      if (this.#events.counting && (event.kind === 'transport' || event.kind === 'marker')) this.#events.last += 1;
      for (const cb of this.listeners.event) cb(event);
      return;
    }
    const head = this.pending[0];
    if (!head) return;
    const outcome = head.take(message);
    if (outcome === undefined) return;
    this.pending.shift();
    clearTimeout(head.timer);
    if (head.timedOut) return;  // its caller has already been told
    if ('error' in outcome) head.reject(new KemError(head.command, outcome.error));
    else head.resolve(outcome.value);
  }

  // Sends one command and reads its replies with `take`.
  // (beforeOpen: the client's own first question, asked before the state is 'open';
  // quiet: its reply is not given to on('message'); busyMs: how long the engine may
  // work on it before it answers, for the dead-link watch.)
  request(command, take, beforeOpen = false, { quiet = false, busyMs = 0 } = {}) {
    return new Promise((resolve, reject) => {
      if (!this.socket || (this.state !== 'open' && !beforeOpen)) {
        reject(new KemError(command, 'disconnected'));
        return;
      }
      const entry = { command, take, resolve, reject, timedOut: false, quiet, busyMs, sentAt: performance.now() };
      entry.timer = setTimeout(() => {
        // The reply may still come; it is then read and dropped, so later replies stay matched.
        entry.timedOut = true;
        reject(new KemError(command, 'timeout'));
      }, this.timeoutMs);
      this.pending.push(entry);
      this.socket.send(command);
    });
  }

  // Sends a message that gets no reply (a host command name, or vitals.subscribe).
  // A connection without the exec scope may not run a host command by name:
  // that throws a KemError with the reason "denied", and nothing is sent.
  send(text) {
    if (!this.socket || this.state !== 'open') throw new KemError(text, 'disconnected');
    if (!/^(vitals|angle|timecode|meters)\.(un)?subscribe$/.test(text) && !this.may('exec')) {
      throw new KemError(text, 'denied', 'this connection may not run host commands (the exec scope)');
    }
    this.socket.send(text);
  }

  // Whether this connection holds a scope ("read", "switch", "exec", "diag");
  // true while that is not yet known.
  may(scope) {
    return !this.scopes || this.scopes.includes(scope);
  }

  // A subscription (or its end) on the wire; one this connection may not
  // take (no read scope) is not sent: on('denied') hears of it instead, as
  // the engine would have answered KIND.error:denied.
  sendSubscription(kind, verb) {
    if (!this.may('read')) {
      if (verb === 'subscribe') {
        const error = new KemError(`${kind}.subscribe`, 'denied', 'this connection may not read (the read scope)');
        for (const cb of this.listeners.denied) cb(error);
      }
      return;
    }
    if (kind === 'vitals' && verb === 'subscribe') {
      this.askEvents();
      return;
    }
    if (kind === 'vitals') {
      // Events heard after this are not the app's: a later subscription starts from then.
      clearTimeout(this.#events.fallback);
      Object.assign(this.#events, { run: null, last: 0, counting: false });
    }
    this.socket.send(`${kind}.${verb}`);
  }

  // --- events, resumed across a broken link (docs/protocol.md, "events.since") ---
  //
  // The vitals and the events are subscribed with events.since: from now the
  // first time, and after a reconnect from the last event given to the app
  // (events.since:RUN:N), so the engine sends what was missed, once and in
  // order, before live ones. An engine that does not answer it within the
  // request timeout has no such command (it took the text for a host
  // command's name): the client subscribes with vitals.subscribe instead.

  askEvents() {
    const socket = this.socket;
    const events = this.#events;
    const ask = events.run === null ? 'events.since' : `events.since:${events.run}:${events.last}`;
    events.asks.push(ask);
    events.counting = false;
    clearTimeout(events.fallback);
    events.fallback = setTimeout(() => {
      if (this.socket !== socket || events.asks.at(-1) !== ask || this.subscriptions.vitals === 0) return;
      events.run = null;
      socket.send('vitals.subscribe');
    }, this.timeoutMs);
    socket.send(ask);
  }

  // The reply to an events.since: events.since:RUN:LAST (every event after
  // N follows, or none was asked for), events.missed:RUN:LAST (some are gone:
  // the state is read again and the app told), or events.error:REASON.
  eventsAnswered(message) {
    const events = this.#events;
    const ask = events.asks.shift();
    // A reply to an older ask, or to a subscription ended since, says nothing now.
    if (events.asks.length > 0 || this.subscriptions.vitals === 0) return;
    clearTimeout(events.fallback);
    const [, kind, run, last] = /^events\.(since|missed):([^:]+):(\d+)$/.exec(message) ?? [];
    if (!kind) {
      // Refused (denied, or an argument it could not read): the plain
      // subscription instead, and whatever was missed cannot be known.
      events.run = null;
      events.counting = false;
      if (message === 'events.error:denied') {
        const error = new KemError('vitals.subscribe', 'denied', 'this connection may not read (the read scope)');
        for (const cb of this.listeners.denied) cb(error);
        return;
      }
      this.socket.send('vitals.subscribe');
      if (ask !== 'events.since') this.readAgain();
      return;
    }
    Object.assign(events, { run, last: Number(last), counting: true });
    if (kind === 'missed') this.readAgain();
  }

  // Some events are gone: what the client can read again it reads (the
  // camera on screen, when the app follows it; the subscriptions renewed on
  // this connection have given the rest, and the next vitals come by
  // themselves), then the app is told in so many words.
  readAgain() {
    const tell = () => { for (const cb of this.listeners.missed) cb(MISSED_EVENTS_MESSAGE); };
    if (this.subscriptions.angle === 0 || !this.may('read')) {
      tell();
      return;
    }
    const pushes = this.#anglePushes;
    this.getAngleNow().then((angle) => {
      // A push that came meanwhile is newer than this answer.
      if (pushes === this.#anglePushes) for (const cb of this.listeners.angle) cb(angle);
    }, () => {}).finally(tell);
  }

  // --- commands ---------------------------------------------------------------

  getVersion() { return this.request('get.version', single('version')); }

  getInfo() { return this.request('get.info', single('info', parseJson)); }

  // The preferred timeline's format, or timeline `id`'s.
  getSequence(id) {
    return this.request(id === undefined ? 'get.sequence' : `get.sequence:${id}`, single('sequence', parseJson));
  }

  // The multicam angle (1-based, 0 for none) on screen at `ticks`, optionally on one video track.
  getAngle(ticks, track) {
    const args = track === undefined ? `${ticks}` : `${ticks}:${track}`;
    return this.request(`get.angle:${args}`, single('angle', Number));
  }

  // The multicam angle on screen at the playhead (the host's last timecode);
  // 0 when the time is unknown or nothing is a multicam there.
  getAngleNow(track) {
    return this.request(`get.angle.now${track === undefined ? '' : `:${track}`}`, single('angle', Number));
  }

  getAngleAtMarker(name, track) {
    return this.request(`get.angle.marker:${name}${track === undefined ? '' : `:${track}`}`, single('angle', Number));
  }

  // The source frame size at `ticks`: { width, height }. Options: secondTicks, track (default -1: any).
  getClipSize(ticks, { secondTicks, track = -1 } = {}) {
    const args = secondTicks === undefined ? `${ticks}:${track}` : `${ticks}:${secondTicks}:${track}`;
    return this.request(`get.clipsize:${args}`, single('clipsize', parseSize));
  }

  getClipSizeAtMarker(name, track) {
    return this.request(`get.clipsize.marker:${name}${track === undefined ? '' : `:${track}`}`,
      single('clipsize', parseSize));
  }

  // { start: { name, duration }, end: { name, duration } }; name "-" where there is none.
  getTransitions(startTicks, endTicks, track = -1) {
    return this.request(`get.transitions:${startTicks}:${endTicks}:${track}`,
      single('transitions', fieldsFromTransitions));
  }

  // [{ group, name, label, shortcut }]; a ':' inside those texts arrives as ';'.
  listCommands() {
    const commands = [];
    return this.request('get.commands', (message) => {
      if (message.startsWith('command:')) {
        const [group, name, label, shortcut] = message.slice(8).split(':');
        commands.push({ group, name, label, shortcut });
        return undefined;
      }
      if (message.startsWith('commands.done:')) return { value: commands };
      if (message.startsWith('commands.error:')) return { error: message.slice(15) };
      return { error: `unexpected reply ${JSON.stringify(message)}` };
    });
  }

  // Runs a host command; resolves once the host was asked (not when it finished).
  exec(group, name) {
    return this.request(`exec:${group ?? ''}:${name}`, single('exec', () => ({ group: group ?? '', name }), 'exec.ok'));
  }

  setMulticamAngle(camera) {
    return this.request(`multicam.angle:${camera}`, single('multicam.angle', Number, 'multicam.angle.ok'));
  }

  // One subscription of a kind with its callbacks: subscribed on the wire
  // with the first, renewed after a reconnect, and ended on the wire
  // (KIND.unsubscribe) when the last one's returned function is called. That
  // function removes the callbacks; calling it again does nothing.
  addSubscription(kind, offs) {
    this.subscriptions[kind] += 1;
    if (this.subscriptions[kind] === 1 && this.state === 'open' && this.scopes) this.sendSubscription(kind, 'subscribe');
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      offs.forEach((f) => f());
      this.subscriptions[kind] -= 1;
      if (this.subscriptions[kind] === 0 && this.state === 'open' && this.scopes) this.sendSubscription(kind, 'unsubscribe');
    };
  }

  // Subscribes to pushes: onVitals(vitals object) about once a second, onEvent({ kind, type, ... }).
  // After a reconnect, the events raised meanwhile come first, once and in order (or
  // on('missed') tells that some are gone). Returns the function that ends this
  // subscription (see addSubscription).
  subscribe(onVitals, onEvent) {
    const offs = [];
    if (onVitals) offs.push(this.on('vitals', onVitals));
    if (onEvent) offs.push(this.on('event', onEvent));
    return this.addSubscription('vitals', offs);
  }

  // The camera on screen: onAngle(angle) at once with the current angle and
  // again whenever it changes (a switch from anywhere, the playhead crossing a
  // cut, within a frame). Returns the function that ends this subscription.
  subscribeAngle(onAngle) {
    return this.addSubscription('angle', onAngle ? [this.on('angle', onAngle)] : []);
  }

  // The playhead: onTimecode({ timecode, displayMode, ticks }) at once and
  // whenever the host shows a new one, at most once a frame (ticks null when
  // the engine cannot read the text as a time). Returns the function that
  // ends this subscription.
  subscribeTimecode(onTimecode) {
    return this.addSubscription('timecode', onTimecode ? [this.on('timecode', onTimecode)] : []);
  }

  // The meters while the host plays: onMeters({ peakDb: [...], holdDb: [...] })
  // about 30 times a second, once more with every channel at -999 when it
  // stops. Returns the function that ends this subscription.
  subscribeMeters(onMeters) {
    return this.addSubscription('meters', onMeters ? [this.on('meters', onMeters)] : []);
  }

  // Diagnostic: the render-node tree lines ("[dump] " removed).
  dumpAngle(ticks, track) {
    const lines = [];
    return this.request(`dump.angle:${ticks}${track === undefined ? '' : `:${track}`}`, (message) => {
      if (message.startsWith('dump.error:')) return { error: message.slice(11) };
      if (!message.startsWith('[dump] ')) return { error: `unexpected reply ${JSON.stringify(message)}` };
      lines.push(message.slice(7));
      return message === '[dump] === VIDEO SEGMENT NODE DUMP END ===' ? { value: lines } : undefined;
    });
  }

  // Diagnostic: probes timeline identifiers from..to-1 within budgetMs.
  scanTimelines(from = 0, to = 4096, budgetMs = 3000) {
    return this.request(`debug.tlscan:${from}:${to}:${budgetMs}`, single('tlscan', parseJson), false,
      { busyMs: Number(budgetMs) || 0 });
  }
}
