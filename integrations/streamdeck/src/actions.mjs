// The five actions. Each keeps its visible keys (or dials) showing what
// keys.mjs draws, and answers presses: OK when the engine confirms, the alert
// on an error reply or with no connection, and a look of its own ("sent")
// when no reply came within 2 s: the request went out and the host may still
// run it, so it is never sent again.
import streamDeck, { SingletonAction } from '@elgato/streamdeck';
import { cameraAngle, cameraImage, commandImage, dialFeedback, meterImage, timecodeImage, toDataUrl } from './keys.mjs';

export const PLUGIN_UUID = 'dev.kem-engine.streamdeck';
// How long a key shows "sent" after a press that got no reply in time.
export const SENT_LOOK_MS = 3000;

// What every action shares: each visible key or dial shows what render()
// makes of the engine's state and its settings, sent only when it changed.
class DisplayedAction extends SingletonAction {
  constructor(engine, manifestId) {
    super();
    this.manifestId = manifestId;  // routes this action's events here
    this.engine = engine;
    this.shown = new Map();  // context -> what it shows (a key for comparing)
    this.settings = new Map();  // context -> the key's settings, as last told
    this.sent = new Map();  // context -> the timer that ends its "sent" look
    engine.onChange(() => this.refreshAll());
  }

  async show(action, force = false) {
    const { key, apply } = this.render(action, this.settings.get(action.id) ?? {});
    if (!force && this.shown.get(action.id) === key) return;
    this.shown.set(action.id, key);
    await apply();
  }

  async refreshAll() {
    for (const action of this.actions) await this.show(action);
  }

  onWillAppear(ev) {
    this.settings.set(ev.action.id, ev.payload.settings);
    return this.show(ev.action, true);
  }

  onWillDisappear(ev) {
    this.shown.delete(ev.action.id);
    this.settings.delete(ev.action.id);
    clearTimeout(this.sent.get(ev.action.id));
    this.sent.delete(ev.action.id);
  }

  // A command that got no reply in time (it went out; the host may still run
  // it): the key or strip says so for SENT_LOOK_MS.
  markSent(action) {
    clearTimeout(this.sent.get(action.id));
    this.sent.set(action.id, setTimeout(() => {
      this.sent.delete(action.id);
      this.show(action).catch(() => {});
    }, SENT_LOOK_MS));
    return this.show(action);
  }

  onDidReceiveSettings(ev) {
    this.settings.set(ev.action.id, ev.payload.settings);
    return this.show(ev.action, true);
  }
}

class EngineAction extends DisplayedAction {
  constructor(engine, manifestId, draw) {
    super(engine, manifestId);
    this.draw = draw;  // (engine, settings, {sent}) -> SVG
  }

  render(action, settings) {
    const image = toDataUrl(this.draw(this.engine, settings, { sent: this.sent.has(action.id) }));
    return { key: image, apply: () => action.setImage(image) };
  }


  // The press itself: run() resolves when the engine confirms. scope: what
  // the press needs of the engine ("switch", "exec"), named in the log when
  // the engine denies it.
  async confirm(ev, run, scope) {
    this.settings.set(ev.action.id, ev.payload.settings);
    try {
      await run();
      await ev.action.showOk();
    } catch (err) {
      logFailure(`${this.manifestId}`, err, scope, this.engine);
      if (err.reason === 'timeout') await this.markSent(ev.action);
      else await ev.action.showAlert();
    }
  }
}

// One failed press in the log: one made while not connected says why, in
// the status's words; a denied one names the scope it lacked and what decides it.
function logFailure(what, err, scope, engine) {
  if (err.reason === 'denied') {
    const decides = engine.target?.paired ? 'kem pair --scopes decides what a device may do'
      : 'origins.txt decides what a client may do';
    streamDeck.logger.warn(`${what}: denied: KEM Engine does not grant this connection the "${scope}" scope (${decides})`);
    return;
  }
  if (err.message === 'offline') {
    streamDeck.logger.warn(`${what}: not connected to KEM Engine: ${engine.status.words}`);
    return;
  }
  streamDeck.logger.info(`${what}: ${err.reason ?? err.message ?? err}`);
}

// How long a key is held before its "hold" binding runs instead of its press.
export const HOLD_MS = 500;

// A key that runs something: its own binding (press(ev)) when pressed, and,
// when its settings have a "hold" command, that command when it is held for
// HOLD_MS; the press then runs only on a release before that.
class PressAction extends EngineAction {
  constructor(engine, manifestId, draw) {
    super(engine, manifestId, draw);
    this.holds = new Map();  // context -> the timer that runs the hold binding
  }

  onKeyDown(ev) {
    const hold = ev.payload.settings?.hold;
    if (!hold?.name) return this.confirm(ev, () => this.press(ev), this.scope);
    clearTimeout(this.holds.get(ev.action.id));
    this.holds.set(ev.action.id, setTimeout(() => {
      this.holds.delete(ev.action.id);
      this.confirm(ev, () => this.engine.exec(hold.group ?? '', hold.name), 'exec').catch(() => {});
    }, HOLD_MS));
    return undefined;
  }

  onKeyUp(ev) {
    const timer = this.holds.get(ev.action.id);
    if (!timer) return undefined;  // no hold binding, or the hold has run
    clearTimeout(timer);
    this.holds.delete(ev.action.id);
    return this.confirm(ev, () => this.press(ev), this.scope);
  }

  onWillDisappear(ev) {
    clearTimeout(this.holds.get(ev.action.id));
    this.holds.delete(ev.action.id);
    super.onWillDisappear(ev);
  }

  // The hold binding's command list, for the inspector.
  async onSendToPlugin(ev) {
    if (ev.payload?.request !== 'commands') return;
    await sendCommandList(this.engine);
  }
}

export class CameraAction extends PressAction {
  constructor(engine) {
    super(engine, `${PLUGIN_UUID}.camera`, cameraImage);
    this.scope = 'switch';
  }

  async press(ev) {
    const angle = cameraAngle(ev.payload.settings);
    if (angle === null) throw new Error('no angle set');
    await this.engine.switchCamera(angle);
  }
}

export class CommandAction extends PressAction {
  constructor(engine) {
    super(engine, `${PLUGIN_UUID}.command`, commandImage);
    this.scope = 'exec';
  }

  async press(ev) {
    const { group = '', name = '' } = ev.payload.settings ?? {};
    if (!name) throw new Error('no command chosen');
    await this.engine.exec(group, name);
  }

}

// The command list to the open property inspector, or why there is none.
export async function sendCommandList(engine) {
  try {
    const commands = await engine.listCommands();
    await streamDeck.ui.sendToPropertyInspector({ commands, online: true });
  } catch (err) {
    await streamDeck.ui.sendToPropertyInspector({
      error: engine.online ? String(err.reason ?? err.message) : 'offline', online: engine.online, url: engine.url,
      connection: engine.status,
    });
  }
}

export class TimecodeAction extends EngineAction {
  constructor(engine) { super(engine, `${PLUGIN_UUID}.timecode`, timecodeImage); }
}

// The audio level and its hold while the host plays (event:meters).
export class MeterAction extends EngineAction {
  constructor(engine) { super(engine, `${PLUGIN_UUID}.meter`, meterImage); }
}

// How many rotation ticks wait while a dial's command is on its way; ticks
// beyond that are dropped, so the host stops moving about one reply after the
// hand stops, however slow the engine answers.
export const MAX_WAITING_TICKS = 1;

// A Stream Deck + dial: each rotation tick runs the left or right command, one
// at a time and in order; while one is on its way, at most MAX_WAITING_TICKS
// further ticks wait (the rest are dropped and counted in the log), and a
// tick the other way drops those waiting. A press runs the press command and
// is never dropped; so is a tap on the strip. The strip (layouts/dial.json)
// shows the dial's title, the timecode and the camera on screen.
export class DialAction extends DisplayedAction {
  constructor(engine) {
    super(engine, `${PLUGIN_UUID}.dial`);
    this.lanes = new Map();  // dial context -> { busy, waiting: [{ side, ev }], done }
    this.userTitles = new Map();  // dial context -> the title the user typed ('' for none)
  }

  onTitleParametersDidChange(ev) {
    this.userTitles.set(ev.action.id, ev.payload.title ?? '');
    return this.show(ev.action, true);
  }

  // A tap on the strip runs the press command, as a push does.
  onTouchTap(ev) {
    this.settings.set(ev.action.id, ev.payload.settings);
    if (!this.engine.online) return undefined;
    return this.enqueue(ev, 'press');
  }

  lane(context) {
    if (!this.lanes.has(context)) this.lanes.set(context, { busy: false, waiting: [], done: Promise.resolve() });
    return this.lanes.get(context);
  }

  onWillDisappear(ev) {
    this.lanes.delete(ev.action.id);
    this.userTitles.delete(ev.action.id);
    super.onWillDisappear(ev);
  }

  // Adds one tick or press for this dial; resolves once the dial is idle again.
  enqueue(ev, side) {
    const lane = this.lane(ev.action.id);
    if (side !== 'press') {
      const reversed = lane.waiting.filter((w) => w.side !== 'press' && w.side !== side).length;
      if (reversed) {
        lane.waiting = lane.waiting.filter((w) => w.side === 'press' || w.side === side);
        streamDeck.logger.info(`${this.manifestId}: ${reversed} waiting tick(s) dropped: turned the other way`);
      }
      const waiting = lane.waiting.filter((w) => w.side === side).length;
      if (lane.busy && waiting >= MAX_WAITING_TICKS) {
        streamDeck.logger.info(`${this.manifestId}: ${side} tick dropped: a command is on its way`);
        return lane.done;
      }
    }
    lane.waiting.push({ side, ev });
    if (!lane.busy) lane.done = this.drain(lane);
    return lane.done;
  }

  async drain(lane) {
    lane.busy = true;
    try {
      for (let next = lane.waiting.shift(); next; next = lane.waiting.shift()) await this.run(next.ev, next.side);
    } finally {
      lane.busy = false;
    }
  }

  render(action, settings) {
    const feedback = dialFeedback(this.engine, settings,
      { userTitle: this.userTitles.get(action.id) ?? '', sent: this.sent.has(action.id) });
    return { key: JSON.stringify(feedback), apply: async () => { if (action.isDial()) await action.setFeedback(feedback); } };
  }

  // Runs the command of one side once.
  async run(ev, side) {
    const command = ev.payload.settings?.[side] ?? {};
    if (!command.name) return;
    try {
      await this.engine.exec(command.group ?? '', command.name);
    } catch (err) {
      logFailure(`${this.manifestId} ${side}`, err, 'exec', this.engine);
      if (!ev.action.isDial()) return;
      if (err.reason === 'timeout') await this.markSent(ev.action);
      else await ev.action.showAlert();  // an error reply, or the connection went
    }
  }

  onDialRotate(ev) {
    this.settings.set(ev.action.id, ev.payload.settings);
    const ticks = Number(ev.payload.ticks) || 0;
    if (!this.engine.online) return undefined;  // nothing is queued while offline
    let last;
    for (let i = 0; i < Math.abs(ticks); i += 1) last = this.enqueue(ev, ticks > 0 ? 'right' : 'left');
    return last;
  }

  onDialDown(ev) {
    this.settings.set(ev.action.id, ev.payload.settings);
    if (!this.engine.online) return undefined;
    return this.enqueue(ev, 'press');
  }

  async onSendToPlugin(ev) {
    if (ev.payload?.request !== 'commands') return;
    await sendCommandList(this.engine);
  }
}
