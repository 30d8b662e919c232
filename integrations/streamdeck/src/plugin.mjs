// KEM Engine's Stream Deck plug-in: one connection to the engine for every
// key and dial, where to from the plug-in's global settings: this computer's
// engine (a ws:// URL) or a paired one (a pairing URL).
//
// The pairing URL holds the device's key. It is kept in the global settings,
// which the SDK gives to this plug-in alone (its property inspectors
// included) and which, unlike an action's settings, do not travel with a
// profile a user exports or shares. (The SDK's secrets API is not for this: it
// hands a Marketplace plug-in the secrets its maker packed, not values a user
// enters.) The plug-in never logs, draws or sends it: what it says of it is
// kem://DEVICE@HOST:PORT/ and its words.mjs sentences.
import streamDeck from '@elgato/streamdeck';
import {
  CameraAction, CommandAction, DialAction, MeterAction, PLUGIN_UUID, TimecodeAction, sendCommandList,
} from './actions.mjs';
import { Engine } from './engine.mjs';

const engine = new Engine();

streamDeck.actions.registerAction(new CameraAction(engine));
streamDeck.actions.registerAction(new CommandAction(engine));
streamDeck.actions.registerAction(new TimecodeAction(engine));
streamDeck.actions.registerAction(new DialAction(engine));
streamDeck.actions.registerAction(new MeterAction(engine));

// An open command, camera or dial inspector gets the command list again when the
// engine comes online or the address changes (it asks itself when it opens).
let last = { online: false, url: null };
engine.onChange(() => {
  const now = { online: engine.online, url: engine.url };
  const uuid = streamDeck.ui.action?.manifestId;
  const listsCommands = [`${PLUGIN_UUID}.command`, `${PLUGIN_UUID}.dial`, `${PLUGIN_UUID}.camera`].includes(uuid);
  if (listsCommands && (now.online !== last.online || now.url !== last.url)) sendCommandList(engine).catch(() => {});
  last = now;
});

// The connection's status, said once per change: in the log, and to an open
// property inspector (which is also told when it opens).
let said = null;
engine.onChange(() => {
  const { reason, words } = engine.status;
  if (words === said) return;
  said = words;
  if (reason === 'ok' || reason === 'connecting') streamDeck.logger.info(words);
  else streamDeck.logger.warn(words);
  streamDeck.ui.sendToPropertyInspector({ connection: engine.status }).catch(() => {});
});
streamDeck.ui.onDidAppear(() => streamDeck.ui.sendToPropertyInspector({ connection: engine.status }).catch(() => {}));

// {"connect": "local" | "pairing", "url": "ws://127.0.0.1:7890/", "pairing": "kem://…"}; set in any
// property inspector ({"url"} alone, as earlier versions stored it: this computer).
streamDeck.settings.onDidReceiveGlobalSettings((ev) => engine.use(ev.settings ?? {}));

await streamDeck.connect();
engine.use((await streamDeck.settings.getGlobalSettings()) ?? {});
