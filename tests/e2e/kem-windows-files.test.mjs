// kem.exe's file verbs under Wine: the Windows way of writing a file whole
// (exclusive create with the access list given at creation, flush, MoveFileEx
// over the old one) and of removing it, in the Wine prefix's own APPDATA (Wine
// sets APPDATA itself), read back by the engine's Windows rules, access list
// included. Skipped outside Wine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { runKem } from './devhost.mjs';

const underWine = process.env.KEM_EXPECT_PLATFORM === 'win';

// The Linux path of a Windows one, as Wine maps it.
function unixPath(windowsPath) {
  return execFileSync('wine', ['winepath', '-u', windowsPath], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
}

test('kem.exe lock, unlock, allow and deny write and remove the files whole', { skip: !underWine && 'Windows build under Wine only' }, async () => {
  const port = ['--port', '9'];  // nothing listens there: the files alone answer
  const before = (await runKem(['status', '--json', ...port])).json;
  assert.equal(before.lockdown.on, false, 'the prefix starts without a token file');
  const token = unixPath(before.lockdown.file);
  const list = unixPath(before.allowlist.file);
  const listBefore = fs.existsSync(list) ? fs.readFileSync(list) : null;

  try {
    const locked = await runKem(['lock', '--json']);
    assert.equal(locked.status, 0, locked.stdout);
    const text = fs.readFileSync(token, 'utf8');
    assert.match(text, /^[0-9a-f]{64}\n$/);
    assert.deepEqual(fs.readdirSync(path.dirname(token)).filter((n) => n.endsWith('.tmp')), [], 'no temporary file left');
    // The file's access list names this user alone, as the engine's rule wants: the token is usable.
    assert.equal(locked.json.fingerprint, crypto.createHash('sha1').update(text.trim()).digest('hex').slice(0, 12));
    const on = (await runKem(['status', '--json', ...port])).json;
    assert.equal(on.lockdown.on, true);
    assert.equal(on.lockdown.usable, true, on.lockdown.problem);
    // Locking again replaces the file whole (MoveFileEx over the old one).
    assert.equal((await runKem(['lock'])).status, 0);
    assert.notEqual(fs.readFileSync(token, 'utf8'), text);

    // The same text written by another program, with no access list of its own: refused.
    fs.rmSync(token);
    fs.writeFileSync(token, text);
    const planted = (await runKem(['status', '--json', ...port])).json;
    assert.equal(planted.lockdown.usable, false);
    assert.match(planted.lockdown.problem, /access list|does not belong/);

    const unlocked = await runKem(['unlock', '--json']);
    assert.equal(unlocked.status, 0, unlocked.stdout);
    assert.equal(unlocked.json.removed, true);
    assert.equal(fs.existsSync(token), false);

    const allowed = await runKem(['allow', 'https://desk.example', '--scopes', 'read', '--json']);
    assert.equal(allowed.status, 0, allowed.stdout);
    assert.match(fs.readFileSync(list, 'utf8'), /(^|\n)https:\/\/desk\.example read\r?\n$/);
    const denied = await runKem(['deny', 'https://desk.example', '--json']);
    assert.equal(denied.status, 0, denied.stdout);
    assert.doesNotMatch(fs.readFileSync(list, 'utf8'), /desk\.example/);
  } finally {
    fs.rmSync(token, { force: true });
    if (listBefore === null) fs.rmSync(list, { force: true });
    else fs.writeFileSync(list, listBefore);
  }
});
