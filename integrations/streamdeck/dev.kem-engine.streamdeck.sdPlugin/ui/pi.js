// The property inspectors' side of the Stream Deck protocol: the application
// calls connectElgatoStreamDeckSocket; this opens the socket and offers the
// page settings, global settings and messages to the plug-in.
/* exported connectElgatoStreamDeckSocket */
const pi = {
  socket: null,
  uuid: null,
  action: null,
  settings: {},
  global: {},
  handlers: { settings: [], global: [], plugin: [], connection: [] },
  on(kind, handler) { this.handlers[kind].push(handler); },
  send(event, payload) {
    const message = { event, context: this.uuid };
    if (payload !== undefined) message.payload = payload;
    if (event === 'sendToPlugin') message.action = this.action;
    this.socket.send(JSON.stringify(message));
  },
  setSettings(changes) {
    this.settings = { ...this.settings, ...changes };
    this.send('setSettings', this.settings);
  },
  setGlobal(changes) {
    this.global = { ...this.global, ...changes };
    this.send('setGlobalSettings', this.global);
  },
  toPlugin(payload) { this.send('sendToPlugin', payload); },
};

function connectElgatoStreamDeckSocket(port, uuid, registerEvent, info, actionInfo) {
  pi.uuid = uuid;
  const action = JSON.parse(actionInfo);
  pi.action = action.action;
  pi.settings = action.payload?.settings ?? {};
  pi.socket = new WebSocket(`ws://127.0.0.1:${port}`);
  pi.socket.onopen = () => {
    pi.socket.send(JSON.stringify({ event: registerEvent, uuid }));
    pi.send('getGlobalSettings');
    for (const h of pi.handlers.settings) h(pi.settings);
  };
  pi.socket.onmessage = (e) => {
    const message = JSON.parse(e.data);
    if (message.event === 'didReceiveGlobalSettings') {
      pi.global = message.payload?.settings ?? {};
      for (const h of pi.handlers.global) h(pi.global);
    } else if (message.event === 'didReceiveSettings') {
      pi.settings = message.payload?.settings ?? {};
      for (const h of pi.handlers.settings) h(pi.settings);
    } else if (message.event === 'sendToPropertyInspector') {
      // The plug-in's words on its connection go to the engine field; the
      // rest (a command list, or why there is none) to the page.
      const payload = message.payload ?? {};
      if (payload.connection) for (const h of pi.handlers.connection) h(payload.connection);
      if (payload.commands || payload.error) for (const h of pi.handlers.plugin) h(payload);
    }
  };
}

// Where the plug-in connects, a global setting shown in every inspector:
// this computer (a ws:// address), or a pairing URL from kem pair (another
// computer, or another account on this one). Only a ws:// address or a
// well-formed pairing URL is stored; anything else is said beside its field
// and kept out. A pairing URL holds the device's key: its field is a password
// field, and nothing it was given is ever repeated back. Below it, the
// plug-in's own words on the connection (connected as ..., or why not and
// what to do), sent when the inspector opens and whenever they change.
const DEFAULT_ENGINE = 'ws://127.0.0.1:7890/';
// The plug-in checks it again, fully (the key's spare bits, the port's range).
const PAIRING_URL = /^kem:\/\/[A-Za-z0-9-]{1,64}:[A-Za-z0-9_-]{43}@(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+):\d{1,5}\/?$/i;

function engineField() {
  const place = document.getElementById('engine');
  place.innerHTML = `
    <label>Engine <select id="connect">
      <option value="local">This computer</option>
      <option value="pairing">Pairing URL (another computer or account)</option>
    </select></label>
    <label id="url-row">Address <input id="url" type="text" spellcheck="false"></label>
    <p class="note error" id="url-note" hidden></p>
    <label id="pairing-row">Pairing URL <input id="pairing" type="password" spellcheck="false" autocomplete="off"
      placeholder="kem://DEVICE:KEY@HOST:PORT/"></label>
    <p class="note error" id="pairing-note" hidden></p>
    <p class="note" id="pairing-help">On the editor's computer: kem lan on, then kem pair NAME (kem pair NAME --local
      when the Stream Deck application runs there as another account). Paste the URL it prints: it is this
      plug-in's key, kept in its settings.</p>
    <p class="note" id="engine-status"></p>`;
  const byId = (id) => document.getElementById(id);
  const [connect, url, urlNote, pairing, pairingNote, status] = ['connect', 'url', 'url-note', 'pairing', 'pairing-note',
    'engine-status'].map(byId);
  const show = () => {
    const paired = connect.value === 'pairing';
    byId('url-row').hidden = paired;
    byId('pairing-row').hidden = !paired;
    byId('pairing-help').hidden = !paired;
    if (paired) urlNote.hidden = true;
    else pairingNote.hidden = true;
  };
  pi.on('global', (global) => {
    connect.value = global.connect === 'pairing' ? 'pairing' : 'local';
    url.value = global.url || DEFAULT_ENGINE;
    pairing.value = global.pairing || '';
    show();
  });
  pi.on('connection', (connection) => {
    status.textContent = connection.words ?? '';
    status.className = connection.ok ? 'note' : 'note error';
  });
  connect.addEventListener('change', () => {
    show();
    pi.setGlobal({ connect: connect.value });
  });
  url.addEventListener('change', () => {
    const value = url.value.trim() || DEFAULT_ENGINE;
    let ok = false;
    try { ok = new URL(value).protocol === 'ws:'; } catch { ok = false; }
    urlNote.hidden = ok;
    urlNote.textContent = ok ? '' : 'Not a ws:// address: KEM Engine listens on ws://127.0.0.1:7890/ unless told otherwise.';
    if (ok) pi.setGlobal({ url: value });
  });
  pairing.addEventListener('change', () => {
    const value = pairing.value.trim();
    const ok = value === '' || PAIRING_URL.test(value);
    pairingNote.hidden = ok;
    pairingNote.textContent = ok ? '' : 'Not a pairing URL: paste it as kem pair printed it, kem://DEVICE:KEY@HOST:PORT/';
    if (ok) pi.setGlobal({ connect: 'pairing', pairing: value });
  });
  show();
}

// The host's commands as a grouped <select> (those matching the filter
// words), with the stored {group, name} selected.
function fillCommandSelect(select, commands, chosen, words = '') {
  select.replaceChildren(new Option('(none)', JSON.stringify(['', ''])));
  const groups = new Map();
  for (const c of commands) {
    const text = `${c.group} ${c.name} ${c.label}`.toLowerCase();
    if (words && !text.includes(words)) continue;
    if (!groups.has(c.group)) groups.set(c.group, []);
    groups.get(c.group).push(c);
  }
  for (const [group, members] of groups) {
    const optgroup = document.createElement('optgroup');
    optgroup.label = group || '(no group)';
    for (const c of members) {
      const option = new Option(c.label ? `${c.label} — ${c.name}` : c.name, JSON.stringify([c.group, c.name]));
      option.selected = c.group === (chosen?.group ?? '') && c.name === chosen?.name;
      optgroup.append(option);
    }
    select.append(optgroup);
  }
}

// What a stored command reads as: "Group › Label (name)", or "nothing".
function describeCommand(chosen) {
  if (!chosen?.name) return 'nothing yet';
  const label = chosen.label ? `${chosen.label} (${chosen.name})` : chosen.name;
  return chosen.group ? `${chosen.group} › ${label}` : label;
}

// The optional second binding of a camera or command key: a host command run
// when the key is held for half a second (the key's own press then runs on a
// quick release only). Fills #hold from the command list the plug-in sends.
function holdField() {
  const select = document.getElementById('hold');
  const note = document.getElementById('hold-note');
  let commands = [];
  const render = () => {
    fillCommandSelect(select, commands, pi.settings.hold);
    note.textContent = pi.settings.hold?.name
      ? `Held ½ s: ${describeCommand(pi.settings.hold)}. A quick press runs the key's own binding on release.`
      : 'Held ½ s: nothing. The key runs as soon as it is pressed.';
  };
  pi.on('plugin', (message) => {
    if (message.commands) commands = message.commands;
    render();
  });
  pi.on('settings', render);
  select.addEventListener('change', () => {
    const [group, name] = JSON.parse(select.value);
    const chosen = commands.find((c) => c.group === group && c.name === name);
    pi.setSettings({ hold: name ? { group, name, label: chosen?.label ?? '' } : null });
    render();
  });
}
