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
  handlers: { settings: [], global: [], plugin: [] },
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
      for (const h of pi.handlers.plugin) h(message.payload ?? {});
    }
  };
}

// The engine's address, a global setting shown in every inspector. Only a
// ws:// URL is stored; anything else is said beside the field and kept out.
function engineAddressField() {
  const input = document.getElementById('url');
  const note = document.createElement('p');
  note.id = 'url-note';
  note.className = 'note error';
  note.hidden = true;
  input.closest('label').after(note);
  pi.on('global', (global) => { input.value = global.url || 'ws://127.0.0.1:7890/'; });
  input.addEventListener('change', () => {
    const value = input.value.trim() || 'ws://127.0.0.1:7890/';
    let ok = false;
    try { ok = new URL(value).protocol === 'ws:'; } catch { ok = false; }
    note.hidden = ok;
    note.textContent = ok ? '' : `Not a ws:// address: KEM Engine listens on ws://127.0.0.1:7890/ unless told otherwise.`;
    if (ok) pi.setGlobal({ url: value });
  });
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
