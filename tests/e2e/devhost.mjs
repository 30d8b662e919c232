// Starts kem-devhost with a project and waits for its ready line; stops it through `quit`.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '../..');
// A HOME of its own whose origins.txt allows these hosts (for devhost.env.HOME).
export function homeWithOrigins(hosts) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kem-home-'));
  const folder = path.join(home, 'Library', 'Application Support', 'KEM Engine');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'origins.txt'), `${hosts.join('\n')}\n`);
  return home;
}

export const devhostPath = process.env.KEM_DEVHOST ?? path.join(sourceDir, 'build/kem-devhost');
// kem, the person's tool: beside the development host, or KEM_TOOL (a script that runs another build's).
export const kemPath = process.env.KEM_TOOL ?? path.join(path.dirname(devhostPath), 'kem');

// The files in an engine folder, without the lock files kem takes its edits
// under (.origins.lock, .devices.lock), sorted.
export function filesIn(folder) {
  return fs.readdirSync(folder).filter((name) => !/^\..*\.lock$/.test(name)).sort();
}

// A loopback port nobody holds right now.
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// A copy of file that another account may run, in a folder of its own: the
// checkout may sit in a folder only its owner can enter.
const copies = new Map();
export function copyForAnotherAccount(file) {
  if (!copies.has(file)) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kem-other-account-'));
    fs.chmodSync(folder, 0o755);
    const copy = path.join(folder, path.basename(file));
    fs.copyFileSync(file, copy);
    fs.chmodSync(copy, 0o755);
    process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
    copies.set(file, copy);
  }
  return copies.get(file);
}

// Runs a program to its end with input on its standard input; env is its
// whole environment (this process's when not given); the rest are spawn's
// options (uid, gid, cwd for another account). Resolves { status, stdout, stderr }.
export function runProgram(program, args, { input = '', env = process.env, ...options } = {}) {
  return new Promise((resolve) => {
    const child = spawn(program, args, { ...options, env });
    child.stdin.end(input);
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (status) => resolve({ status, stdout, stderr }));
  });
}

// Runs kem with args; env adds to this process's environment (HOME); as
// { uid, gid } runs it as another account (this process must be root), from
// a copy that account may run.
// Resolves { status, stdout, stderr, json } (json: stdout parsed, when it is JSON).
export async function runKem(args, env = {}, as = {}) {
  const run = await runKemOnce(args, env, as);
  // Under Wine, a start of kem.exe was once seen to end with nothing at all on
  // standard output (one run in about a dozen, not reproduced since). Every
  // verb that is not refused its arguments prints its answer, so such a run
  // is tried once more, and the first attempt is told on standard error; a
  // kem that prints nothing fails both times.
  if (underWine && run.stdout === '' && run.status !== 2) {
    process.stderr.write(`kem.exe ${args.join(' ')} printed nothing (exit ${run.status}, stderr ${JSON.stringify(run.stderr)}); once more\n`);
    return runKemOnce(args, env, as);
  }
  return run;
}

const underWine = /wine/.test(process.env.KEM_TOOL ?? '');

function runKemOnce(args, env, as) {
  return new Promise((resolve) => {
    const program = as.uid !== undefined ? copyForAnotherAccount(kemPath) : kemPath;
    const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'], ...as });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('close', (status) => {
      // The bytes as written (raw), and as text; kem.exe writes text as
      // Windows does, lines ending in CR LF.
      const raw = Buffer.concat([...out, ...err]);
      const stdout = Buffer.concat(out).toString().replace(/\r\n/g, '\n');
      const stderr = Buffer.concat(err).toString().replace(/\r\n/g, '\n');
      let json = null;
      try { json = JSON.parse(stdout); } catch { /* a person's answer */ }
      resolve({ status, stdout, stderr, json, raw });
    });
  });
}

// options.env: extra environment (HOME, to give the host its own origins.txt).
export async function startDevHost(args = [], options = {}) {
  const child = spawn(devhostPath, ['--project', path.join(sourceDir, 'examples/demo-project.json'), ...args], {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, ...(options.env ?? {}) },
  });
  const lines = [];
  const waiters = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    for (const w of waiters.splice(0)) w();
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });

  const host = {
    child,
    lines,
    get stderr() { return stderr; },
    send(line) { child.stdin.write(line + '\n'); },
    // Resolves with the first stdout line that matches, waiting up to ms.
    async waitForLine(match, ms = 5000) {
      const deadline = Date.now() + ms;
      for (;;) {
        const found = lines.find((l) => (typeof match === 'string' ? l === match : match.test(l)));
        if (found !== undefined) return found;
        if (Date.now() > deadline) throw new Error(`no line ${match}; got ${JSON.stringify(lines)}`);
        await new Promise((r) => { waiters.push(r); setTimeout(r, 100); });
      }
    },
    async stop() {
      if (child.exitCode !== null) return child.exitCode;
      host.send('quit');
      return new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    },
  };
  // A host that does not come up is ended here, so a failed start leaves no
  // process behind (and no test waits on it for ever).
  try {
    await host.waitForLine(/^ready /, 15000);
  } catch (err) {
    child.kill('SIGKILL');
    throw new Error(`the development host did not start: ${err.message}; stderr: ${stderr}`);
  }
  if (!lines.includes('ready listening')) {
    await host.stop();
    const holder = stderr.match(/127\.0\.0\.1:7890 is in use by another process[^\n]*/)?.[0];
    throw new Error(holder
      ? `${holder}: these tests need 127.0.0.1:7890; end that program and run them again`
      : `the development host has no listener on 127.0.0.1:7890; stderr: ${stderr}`);
  }
  return host;
}
