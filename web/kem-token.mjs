// Lock-down's token file, as KEM Engine judges it (Node only): "token" beside
// origins.txt, made and removed by kem-doctor --lock and --unlock. Our
// clients no longer read it: the engine lets in the programs of the user it
// runs as without the token. The rules below are the engine's
// (platform/token.cpp, platform/file_posix.cpp); the text's rule is checked
// against the shared table tests/cases/token-text.json on both sides.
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
export const MIN_CHARS = 32;  // 128 bits in hex

// The token a file's text gives: its first line without a leading BOM and the
// spaces, tabs and CR around it; null when nothing is left.
export function tokenFromText(text) {
  let line = text.startsWith('\ufeff') ? text.slice(1) : text;
  const end = line.indexOf('\n');
  if (end >= 0) line = line.slice(0, end);
  line = line.replace(/^[ \t\r]+|[ \t\r]+$/g, '');
  return line || null;
}

// Why the folder or a file in it may be changed by others, as the engine
// judges it on macOS and Linux; null when it may not. (On Windows the
// engine reads access lists, which this does not: see judgedHere.)
function folderProblem(folder) {
  if (process.platform === 'win32') return null;
  const stat = fs.statSync(folder);
  if (typeof process.geteuid === 'function' && stat.uid !== process.geteuid()) {
    return `its folder ${folder} belongs to another user (uid ${stat.uid})`;
  }
  if (stat.mode & 0o022) {
    return `its folder ${folder} may be written by others (mode ${(stat.mode & 0o777).toString(8)}; chmod go-w on the folder mends it)`;
  }
  return null;
}

// Whether this module judges files as the engine does here: on Windows the
// engine reads the file's owner and access list, which Node cannot.
export const judgedHere = process.platform !== 'win32';

// { on, token, problem, path }: on while a token file exists; token when it
// is usable; problem says why it is not (the engine then accepts no token).
export function readToken(env = process.env) {
  const file = tokenPath(env);
  const result = (on, token, problem) => ({ on, token, problem, path: file });
  let stat;
  try {
    stat = fs.lstatSync(file);
  } catch (err) {
    if (err.code === 'ENOENT' || err.code === 'ENOTDIR') return result(false, null, null);
    return result(true, null, `cannot be read (${err.code})`);
  }
  if (stat.isSymbolicLink()) return result(true, null, `${file} is a symbolic link (it must be the file itself)`);
  if (!stat.isFile()) return result(true, null, `${file} is not a regular file`);
  const folder = folderProblem(path.dirname(file));
  if (folder) return result(true, null, folder);
  if (process.platform !== 'win32') {
    if (typeof process.geteuid === 'function' && stat.uid !== process.geteuid()) {
      return result(true, null, `${file} belongs to another user (uid ${stat.uid})`);
    }
    if ((stat.mode & 0o077) !== 0) {
      return result(true, null, `${file} may be read or written by others (mode ${(stat.mode & 0o777).toString(8)}; it must be 600)`);
    }
  }
  if (stat.size > MAX_BYTES) return result(true, null, `the token file is longer than ${MAX_BYTES} bytes`);
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (err) {
    return result(true, null, `${file} cannot be read (${err.code})`);
  }
  const token = tokenFromText(text);
  if (!token) return result(true, null, 'the token file holds no token (its first line is empty)');
  if (token.length < MIN_CHARS) return result(true, null, `the token is shorter than 128 bits (${MIN_CHARS} characters)`);
  return result(true, token, null);
}

// Why origins.txt is not read while locked down (others may change it), or
// null. The engine then reads it as if empty.
export function allowlistProblem(env = process.env) {
  if (process.platform === 'win32') return null;
  const file = path.join(engineFolder(env), 'origins.txt');
  let stat;
  try {
    stat = fs.lstatSync(file);
  } catch {
    return null;
  }
  if (stat.isSymbolicLink()) return `${file} is a symbolic link (it must be the file itself)`;
  const folder = folderProblem(path.dirname(file));
  if (folder) return folder;
  if (typeof process.geteuid === 'function' && stat.uid !== process.geteuid()) return `${file} belongs to another user`;
  if (stat.mode & 0o022) return `${file} may be written by others (mode ${(stat.mode & 0o777).toString(8)}; chmod go-w mends it)`;
  return null;
}

// Turns lock-down on with a new random secret (256 bits, hex). The file is
// made for the user alone: mode 600, or on Windows an access list naming the
// user alone (by the full account name); its folder is the user's, mode 700
// when made here. Returns the file's path.
export function lock(env = process.env) {
  const file = tokenPath(env);
  const folder = path.dirname(file);
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const problem = folderProblem(folder);
  if (problem) throw new Error(`${problem}: the engine would not accept a token there`);
  const token = crypto.randomBytes(32).toString('hex');
  // Created exclusively under a random name beside the file, then renamed
  // into place, so the engine never reads half a token and nothing planted
  // under a guessed name receives it.
  const temporary = path.join(folder, `.token-${crypto.randomBytes(12).toString('hex')}.new`);
  const fd = fs.openSync(temporary, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL, 0o600);
  try {
    fs.writeSync(fd, `${token}\n`);
  } finally {
    fs.closeSync(fd);
  }
  try {
    if (process.platform === 'win32') {
      const user = `${env.USERDOMAIN || os.hostname()}\\${env.USERNAME || os.userInfo().username}`;
      execFileSync('icacls', [temporary, '/inheritance:r', '/grant:r', `${user}:F`], { stdio: 'ignore' });
    }
    fs.renameSync(temporary, file);
  } catch (err) {
    fs.rmSync(temporary, { force: true });
    throw err;
  }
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
