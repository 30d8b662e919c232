// Lock-down's token file, as KEM Engine reads it (Node only): beside
// origins.txt, one line, readable and writable by the user alone. Lock-down
// is on while the file exists. Our clients read it themselves when they run
// as that user on that computer; kem-doctor --lock and --unlock make and
// remove it.
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// The engine's folder for this user: %APPDATA%\KEM Engine on Windows, the
// Application Support folder under the home folder elsewhere.
export function engineFolder(env = process.env) {
  if (process.platform === 'win32') {
    return path.join(env.APPDATA || path.join(os.homedir(), 'AppData', 'Roaming'), 'KEM Engine');
  }
  return path.join(env.HOME || os.homedir(), 'Library', 'Application Support', 'KEM Engine');
}

export function tokenPath(env = process.env) {
  return path.join(engineFolder(env), 'token');
}

const MAX_BYTES = 1024;

// { on, token, problem }: on while a token file exists; token when it is
// usable; problem says why it is not (the engine then lets no client in that
// needs the token).
export function readToken(env = process.env) {
  const file = tokenPath(env);
  let stat;
  try {
    stat = fs.statSync(file);
  } catch (err) {
    if (err.code === 'ENOENT' || err.code === 'ENOTDIR') return { on: false, token: null, problem: null, path: file };
    return { on: true, token: null, problem: `cannot be read (${err.code})`, path: file };
  }
  if (!stat.isFile()) return { on: true, token: null, problem: 'is not a regular file', path: file };
  if (stat.size > MAX_BYTES) return { on: true, token: null, problem: `is longer than ${MAX_BYTES} bytes`, path: file };
  if (process.platform !== 'win32') {
    if (typeof process.getuid === 'function' && stat.uid !== process.getuid()) {
      return { on: true, token: null, problem: 'belongs to another user', path: file };
    }
    if ((stat.mode & 0o077) !== 0) {
      return { on: true, token: null, problem: `may be read or written by others (mode ${(stat.mode & 0o777).toString(8)}; it must be 600)`, path: file };
    }
  }
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (err) {
    return { on: true, token: null, problem: `cannot be read (${err.code})`, path: file };
  }
  const token = text.split(/\r?\n/)[0].trim();
  if (!token) return { on: true, token: null, problem: 'is empty', path: file };
  return { on: true, token, problem: null, path: file };
}

// Turns lock-down on with a new random secret (256 bits, hex). The file is
// made for the user alone: mode 600, or on Windows an access list naming
// the user alone. Returns the file's path.
export function lock(env = process.env) {
  const file = tokenPath(env);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const token = crypto.randomBytes(32).toString('hex');
  // Written beside and renamed into place, so the engine never reads half a token.
  const temporary = `${file}.${process.pid}.new`;
  fs.writeFileSync(temporary, `${token}\n`, { mode: 0o600 });
  fs.chmodSync(temporary, 0o600);
  if (process.platform === 'win32') {
    const user = process.env.USERNAME || os.userInfo().username;
    execFileSync('icacls', [temporary, '/inheritance:r', '/grant:r', `${user}:F`], { stdio: 'ignore' });
  }
  fs.renameSync(temporary, file);
  return file;
}

// Turns lock-down off: removes the token file. False when there was none.
export function unlock(env = process.env) {
  try {
    fs.rmSync(tokenPath(env));
    return true;
  } catch (err) {
    if (err.code === 'ENOENT') return false;
    throw err;
  }
}
