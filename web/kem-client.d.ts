// Types of kem-client.mjs, the client for KEM Engine (ws://127.0.0.1:7890/, or a
// paired device's kem://DEVICE:KEY@HOST:PORT/).

export declare const DEFAULT_URL: 'ws://127.0.0.1:7890/';

/** The names under which browsers know the local-network permission, newest first. */
export declare const LOCAL_NETWORK_PERMISSIONS: readonly ['loopback-network', 'local-network-access'];

/** Reason words of the server's error replies. */
/** 'denied': the connection does not hold the scope the command needs (see KemClient.scopes). */
export type ServerErrorReason = 'parse' | 'nosuite' | 'notimeline' | 'noclip' | 'range' | 'alloc' | 'count' | 'denied';

/** What a connection may do: questions and subscriptions, switching cameras, host commands, diagnostics. */
export type Scope = 'read' | 'switch' | 'exec' | 'diag';
export declare const ALL_SCOPES: readonly ['read', 'switch', 'exec', 'diag'];

/** Reasons the client gives itself. */
export type ClientErrorReason =
  | 'timeout'
  | 'disconnected'
  /** The browser blocks the page from reaching this computer (Local Network Access). */
  | 'local-network-access'
  /** KEM Engine refused the page's origin (HTTP 403); reported in Node only. */
  | 'origin-refused'
  /** Nothing answered at the address. */
  | 'unreachable'
  /** Pairing URL: the engine refused this device's proof (unpaired, paired again, or a wrong key); pair again. */
  | 'pairing-refused'
  /** Pairing URL: what answered could not prove it is the engine the device was paired with; it was sent nothing more. */
  | 'engine-proof'
  /** Pairing URL in a browser, or where Node's crypto is missing: pages cannot pair (not a secure context). */
  | 'not-supported';

/** get.sequence can also fail with the host's status in decimal, e.g. "0". */
export type KemErrorReason = ServerErrorReason | ClientErrorReason | (string & {});

export declare class KemError extends Error {
  constructor(command: string, reason: KemErrorReason, hint?: string);
  readonly name: 'KemError';
  /** The request (or "connect") that failed. */
  readonly command: string;
  readonly reason: KemErrorReason;
}

/** The connection's state, reported through on('state'). */
export type ConnectionState =
  | 'closed'
  | 'connecting'
  /** Connecting while the browser asks the user for local network access. */
  | 'awaiting-permission'
  | 'open'
  | 'reconnecting'
  /** Local network access is not granted: no retries until it is (or connect() is called). */
  | 'blocked';

/** The page's local-network permission; 'unsupported' in Node and browsers without it. */
export type LocalNetworkPermission = 'granted' | 'denied' | 'prompt' | 'unsupported';

/** The pushed status message, about once a second after subscribe(). */
export interface Vitals {
  v: string;
  playing: boolean;
  idleSec: number;
  paused: boolean;
  recording: boolean;
  rewind: boolean;
  ffwd: boolean;
  /** Timeline seconds per second, two decimals; 0 when unknown. */
  speed: number;
  timecode: string;
  displayMode: number;
  /** Segment count of the current timeline, -1 when none. */
  cuts: number;
  cutsChanged: boolean;
  edited: boolean;
  seqChanged: boolean;
  /** -1 when unknown. */
  markers: number;
  /** -1 when unknown. */
  tracks: number;
  /** -999 when not measured. */
  audioPeakDb: number;
  soloActive: boolean;
}

export type TransportEventType = 'play' | 'stop' | 'pause' | 'record' | 'rewind' | 'ffwd';

export interface TransportEvent {
  kind: 'transport';
  type: TransportEventType;
  on: boolean;
}

export interface MarkerChangedEvent {
  kind: 'marker';
  type: 'changed';
  index: number;
  /** The host's marker count, -1 when it has none to give. */
  count: number;
}

export interface MarkersRebuiltEvent {
  kind: 'marker';
  type: 'rebuild';
  count: number;
}

export type KemEvent = TransportEvent | MarkerChangedEvent | MarkersRebuiltEvent;

export interface Info {
  engine: string;
  version: string;
  api: number;
  platform: string;
  commands: string[];
  unstable: string[];
  events: string[];
  updateUrl: string;
  downloadUrl: string;
  docsUrl: string;
  licenseUrl: string;
  originPolicy: string;
  telemetry: boolean;
  /** Only on a connection that may not do everything (a page listed in origins.txt with scope words, a device paired with fewer). */
  scopes?: Scope[];
  /** The paired device's name, on a paired connection only. */
  device?: string;
}

export interface Sequence {
  timelineID: number;
  ticksPerSecond: number;
  ticksPerFrame: number;
  fps: number;
  dropFrame: boolean;
  width: number;
  height: number;
  parNum: number;
  parDen: number;
  zeroPointTicks: number;
}

export interface ClipSize {
  width: number;
  height: number;
}

export interface TransitionEnd {
  /** The transition's match name, "-" where there is none, "?" for an empty name. */
  name: string;
  /** In ticks. */
  duration: number;
}

export interface Transitions {
  start: TransitionEnd;
  end: TransitionEnd;
}

export interface HostCommand {
  group: string;
  name: string;
  label: string;
  shortcut: string;
}

export interface TimelineScan {
  from: number;
  to: number;
  scanned: number;
  elapsedMs: number;
  budgetHit: boolean;
  hits: number;
  groupsTotal: number;
  groups: { a: number; b: number; n: number; segs: number; markers: number | null }[];
  marked: { id: number; markers: number }[];
}

/** The WebSocket constructor the client uses (the browser's, Node's, or the ws package's). */
export type WebSocketConstructor = new (url: string) => {
  send(data: string): void;
  close(): void;
  onopen: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
};

export interface KemClientOptions {
  /** Per request, default 5000. */
  timeoutMs?: number;
  /**
   * Gone: the engine accepts no token, and passing one throws. A program of another account pairs
   * instead: `kem pair NAME --local` prints the pairing URL to give as the url.
   * @deprecated
   */
  token?: never;
  /** Reconnect after a lost connection, default true. */
  reconnect?: boolean;
  /**
   * First retry delay, doubling up to maxBackoffMs; defaults 250 and 5000. With a pairing URL, an attempt
   * that ran out of its 20 s (a link that carries nothing) is followed after the first step again.
   */
  backoffMs?: number;
  maxBackoffMs?: number;
  /** Default: the built-in WebSocket, else the ws package (loaded when first needed). */
  WebSocket?: WebSocketConstructor;
}

/** The playhead as the host shows it, after subscribeTimecode(). */
export interface TimecodeUpdate {
  /** The host's text, as shown ("" before the host has shown any). */
  timecode: string;
  displayMode: number;
  /** That time in the host's ticks from the sequence's start; null when the text names no time. */
  ticks: number | null;
}

/** The mixer's meters while the host plays, after subscribeMeters(); every channel -999 once at stop. */
export interface MetersUpdate {
  /** Decibels per channel, one decimal; -999 for no level. */
  peakDb: number[];
  /** Each channel's highest level over the last 1.5 s. */
  holdDb: number[];
}

export interface ListenerMap {
  state: (state: ConnectionState) => void;
  vitals: (vitals: Vitals) => void;
  /**
   * After a reconnect, the events raised while the link was down come first, once and in order,
   * then live ones; when the engine no longer has them all, 'missed' is told instead.
   */
  event: (event: KemEvent) => void;
  /** The camera on screen (1-based; 0 when unknown or no multicam), after subscribeAngle(). */
  angle: (angle: number) => void;
  timecode: (update: TimecodeUpdate) => void;
  meters: (update: MetersUpdate) => void;
  /** Every message as the server sent it (but the replies to a paired link's keepalive). */
  message: (text: string) => void;
  permission: (permission: LocalNetworkPermission) => void;
  /** A subscription this connection may not take (no read scope): not sent; reason 'denied'. */
  denied: (error: KemError) => void;
  /**
   * Some transport or marker events are gone (the link was down more than 30 s, more than 1,024 events
   * went by, or the engine restarted): told with MISSED_EVENTS_MESSAGE once the client has read again
   * what it shows (the camera on screen, and every subscription renewed); the next vitals follow.
   */
  missed: (message: typeof MISSED_EVENTS_MESSAGE) => void;
}

/** What on('missed') is told. */
export declare const MISSED_EVENTS_MESSAGE:
  'some transport or marker events were missed while the link was down: what is shown has been read again';

/** What a control surface wants: a press answered or given up within 2 s, a lost engine found within 2 s. */
export declare const SURFACE_OPTIONS: Readonly<{ timeoutMs: number; maxBackoffMs: number }>;

/** A pairing URL taken apart. */
export interface PairingUrl {
  device: string;
  /** The 32-byte device key. */
  key: Uint8Array;
  /** HOST:PORT */
  address: string;
  /** ws://HOST:PORT/kem-pair */
  socketUrl: string;
  /** The URL without its key: kem://DEVICE@HOST:PORT/ */
  shown: string;
}

/** Takes kem://DEVICE:KEY@HOST:PORT/ apart; throws a TypeError (which names nothing of the text) for anything else. */
export declare function parsePairingUrl(text: string): PairingUrl;

/** The parts of node:crypto the device's side uses. */
export interface PairingCrypto {
  randomBytes(size: number): Uint8Array;
  createHmac(algorithm: 'sha256', key: Uint8Array): { update(data: Uint8Array | string): unknown; digest(): Uint8Array };
  createCipheriv(algorithm: 'aes-256-ctr', key: Uint8Array, iv: Uint8Array): {
    update(data: Uint8Array): Uint8Array;
    final(): Uint8Array;
  };
  hkdfSync(digest: 'sha256', ikm: Uint8Array, salt: Uint8Array, info: string, length: number): ArrayBuffer;
  timingSafeEqual(a: Uint8Array, b: Uint8Array): boolean;
}

/**
 * One attempt's proof and sealed frames, the device's side (docs/protocol.md, "Paired devices").
 * KemClient uses it for a pairing URL; tools may use it to speak the proof themselves.
 */
export declare class PairingSession {
  /** nonce: the device's 32 fresh bytes; given only to recompute known bytes. */
  constructor(crypto: PairingCrypto, pairing: { device: string; key: Uint8Array }, nonce?: Uint8Array);
  /** The proof answering the engine's hello; null when it is not a hello of this version. */
  proofFor(hello: Uint8Array): Uint8Array | null;
  /** Whether this is the engine's proof (constant time); when it is, the session keys are made. */
  acceptEngine(proof: Uint8Array): boolean;
  /** One message to the engine, sealed under the next sequence number. */
  seal(text: string): Uint8Array;
  /** One frame from the engine opened; null when its tag is wrong (forged, replayed, reordered) or it is empty. */
  open(payload: Uint8Array): string | null;
}

export declare class KemClient {
  /**
   * url: ws://… (default ws://127.0.0.1:7890/), or a pairing URL kem://DEVICE:KEY@HOST:PORT/ as
   * `kem pair` prints it (Node only). Throws for a malformed pairing URL, and for a token option.
   */
  constructor(url?: string, options?: KemClientOptions);
  /** The address; a pairing URL without its key (kem://DEVICE@HOST:PORT/). */
  readonly url: string;
  readonly state: ConnectionState;
  /** 'unknown' until first read (connect() or localNetworkAccess()). */
  readonly permission: LocalNetworkPermission | 'unknown';
  /** What this connection may do, known once connect() has resolved (null before, and while reconnecting). */
  readonly scopes: readonly Scope[] | null;
  /** The paired device's name as the engine knows it, once connect() has resolved; null on other connections. */
  readonly device: string | null;
  /** Whether this connection holds scope; true while that is not yet known. */
  may(scope: Scope): boolean;

  /**
   * Resolves once open; rejects with KemError ('local-network-access' | 'origin-refused' | 'unreachable'; with a
   * pairing URL 'pairing-refused' | 'engine-proof' | 'not-supported' | 'timeout').
   */
  connect(): Promise<void>;
  close(): void;
  on<K extends keyof ListenerMap>(kind: K, callback: ListenerMap[K]): () => void;
  localNetworkAccess(): Promise<LocalNetworkPermission>;

  /** Sends a message that gets no reply (a host command name, or a KIND.subscribe); a host command name
   * without the exec scope throws KemError 'denied' and sends nothing. */
  send(text: string): void;
  /** Sends one request and reads its replies with take: undefined while more belong to it. */
  request<T>(command: string, take: (message: string) => { value: T } | { error: string } | undefined): Promise<T>;

  getVersion(): Promise<string>;
  getInfo(): Promise<Info>;
  getSequence(id?: number): Promise<Sequence>;
  /** The angle (1-based, 0 for none) at ticks, optionally only on one video track. */
  getAngle(ticks: number | bigint, track?: number): Promise<number>;
  getAngleAtMarker(name: string, track?: number): Promise<number>;
  /** The angle on screen at the playhead (the host's last timecode); 0 when unknown. */
  getAngleNow(track?: number): Promise<number>;
  getClipSize(ticks: number | bigint, options?: { secondTicks?: number | bigint; track?: number }): Promise<ClipSize>;
  getClipSizeAtMarker(name: string, track?: number): Promise<ClipSize>;
  getTransitions(startTicks: number | bigint, endTicks: number | bigint, track?: number): Promise<Transitions>;
  listCommands(): Promise<HostCommand[]>;
  /** Resolves once the host was asked (not when it finished). */
  exec(group: string | null | undefined, name: string): Promise<{ group: string; name: string }>;
  setMulticamAngle(camera: number): Promise<number>;
  /**
   * Each subscribe* subscribes on the wire with the first call of its kind and
   * renews it after a reconnect, when the engine answers with the current state. The function it
   * returns removes its callbacks and, when it is the last of its kind, ends the subscription on the wire.
   * subscribe() asks with events.since, so that after a reconnect the events missed meanwhile come
   * first, once and in order (or on('missed') is told); an engine without events.since that does not
   * answer it within timeoutMs is asked with vitals.subscribe instead.
   */
  subscribe(onVitals?: (vitals: Vitals) => void, onEvent?: (event: KemEvent) => void): () => void;
  /** onAngle at once with the angle on screen, then on every change (within a frame of a cut). */
  subscribeAngle(onAngle?: (angle: number) => void): () => void;
  /** onTimecode at once with the playhead, then on every change, at most once a frame. */
  subscribeTimecode(onTimecode?: (update: TimecodeUpdate) => void): () => void;
  /** onMeters about 30 times a second while the host plays, and once at stop. */
  subscribeMeters(onMeters?: (update: MetersUpdate) => void): () => void;
  dumpAngle(ticks: number | bigint, track?: number): Promise<string[]>;
  scanTimelines(from?: number, to?: number, budgetMs?: number): Promise<TimelineScan>;
}
