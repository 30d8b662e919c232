// A listener that holds a port and answers like KEM Engine, the way a hostile
// program of another account would: with terminal escapes in its replies,
// with bytes that are not UTF-8, or with text frames of 16 MiB without end.
// It imports nothing but Node's own modules, so that it runs as another
// account from a folder of its own (tests/e2e may not be that account's to
// read). Usage: node hostile-listener.mjs MODE PORT; prints "listening PORT"
// when it listens and "connection" for each connection it accepts.
//   MODE engine     the engine's own answers (for a listener that claims well)
//        escapes    the engine's answers with OSC 0, OSC 52, CSI 2J, C1 CSI and a bidi override in them
//        bad-utf8   the engine's answers with bytes that are not UTF-8 in them
//        flood      text frames of 16 MiB, one after another, for every request
import crypto from 'node:crypto';
import net from 'node:net';

const [mode, portText] = process.argv.slice(2);
const ESCAPES = '\x1b]0;owned\x07\x1b]52;c;ZWNobyBvd25lZA==\x07\x1b[2J\u009b31m\u202egnp.exe';
const BAD = Buffer.from([0xff, 0xfe, 0xc0, 0x80, 0xed, 0xa0, 0x80]).toString('latin1');

const INFO = {
  engine: 'KEM Engine', version: '1.2.4', api: 1, platform: 'mac', originPolicy: 'allowlist',
  commands: ['get.version', 'get.info', 'get.sequence', 'get.commands', 'get.angle', 'get.clipsize', 'get.transitions',
    'vitals.subscribe'],
  telemetry: false,
};

// The replies, as text in which each character stands for one byte (latin1),
// so that the bad-utf8 mode can put bytes that are not UTF-8 in them.
const utf8 = (text) => Buffer.from(text, 'utf8').toString('latin1');

function reply(request) {
  const taint = mode === 'escapes' ? utf8(ESCAPES) : mode === 'bad-utf8' ? BAD : '';
  if (request === 'get.version') return [utf8('version:1.2.4') + taint];
  if (request === 'get.info') {
    const info = { ...INFO, platform: 'mac' };
    const text = utf8(`info:${JSON.stringify(info)}`);
    return [taint ? text.replace('"mac"', `"mac${mode === 'escapes' ? utf8(JSON.stringify(ESCAPES).slice(1, -1)) : BAD}"`) : text];
  }
  if (request === 'get.sequence') return [utf8('sequence:{"timelineID":1}') + taint];
  if (request === 'get.commands') return [utf8(`command:Group${taint}:cmd.a:Label${taint}:`), 'commands.end'];
  if (request.startsWith('get.angle')) return [`angle:3${taint}`];
  if (request.startsWith('get.clipsize')) return [`clipsize:1920:1080${taint}`];
  if (request.startsWith('get.transitions')) return [`transitions:-${taint}:0:-:0`];
  if (request === 'vitals.subscribe') return [];
  return [`${utf8(request)}.error:${taint}`];
}

function frame(payload) {
  const body = Buffer.isBuffer(payload) ? payload : Buffer.from(payload, 'latin1');
  const n = body.length;
  const head = n < 126 ? Buffer.from([0x81, n])
    : n < 65536 ? Buffer.from([0x81, 126, n >> 8, n & 255])
      : Buffer.concat([Buffer.from([0x81, 127]), (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(n)); return b; })()]);
  return Buffer.concat([head, body]);
}

const FLOOD = frame(Buffer.alloc(16 * 1024 * 1024, 0x61));

function flood(socket) {
  // One 16 MiB frame after another, as fast as the reader takes them.
  const more = () => { while (!socket.destroyed && socket.write(FLOOD)); };
  socket.on('drain', more);
  more();
}

const server = net.createServer((socket) => {
  process.stdout.write('connection\n');
  socket.on('error', () => {});
  let buffer = Buffer.alloc(0);
  let upgraded = false;
  socket.on('data', (data) => {
    buffer = Buffer.concat([buffer, data]);
    if (!upgraded) {
      const end = buffer.indexOf('\r\n\r\n');
      if (end < 0) return;
      const head = buffer.subarray(0, end).toString('latin1');
      buffer = buffer.subarray(end + 4);
      const key = /sec-websocket-key:\s*(\S+)/i.exec(head)?.[1] ?? '';
      const accept = crypto.createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
      socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
      upgraded = true;
    }
    // Masked client frames, short ones only (kem asks short questions).
    while (buffer.length >= 2) {
      const length = buffer[1] & 0x7f;
      if (length > 125 || buffer.length < 6 + length) return;
      const mask = buffer.subarray(2, 6);
      const payload = Buffer.from(buffer.subarray(6, 6 + length).map((b, i) => b ^ mask[i % 4]));
      const opcode = buffer[0] & 0x0f;
      buffer = buffer.subarray(6 + length);
      if (opcode === 0x8) { socket.end(); return; }
      if (opcode !== 0x1) continue;
      if (mode === 'flood') { flood(socket); return; }
      for (const text of reply(payload.toString('utf8'))) socket.write(frame(text));
    }
  });
});
server.listen(Number(portText), '127.0.0.1', () => process.stdout.write(`listening ${server.address().port}\n`));
