// KEM Engine's Stream Deck plug-in: one connection to the engine for every
// key and dial, the engine's address from the plug-in's global settings.
import streamDeck from '@elgato/streamdeck';
import {
  CameraAction, CommandAction, DialAction, MeterAction, PLUGIN_UUID, TimecodeAction, sendCommandList,
} from './actions.mjs';
import { DEFAULT_URL, Engine } from './engine.mjs';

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

// {"url": "ws://127.0.0.1:7890/"}; set in any property inspector.
streamDeck.settings.onDidReceiveGlobalSettings((ev) => engine.use(ev.settings?.url || DEFAULT_URL));

await streamDeck.connect();
const global = await streamDeck.settings.getGlobalSettings();
engine.use(global?.url || DEFAULT_URL);
