// The workflow for the platforms our machines cannot run, checked offline
// against the workflow schema (the validator comes from the lock file).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { sourceDir } from './devhost.mjs';

const validator = path.join(sourceDir, 'tests/e2e/node_modules/.bin/action-validator');
const workflow = path.join(sourceDir, '.github/workflows/platforms.yml');
const validate = (file) => spawnSync(validator, [file], { encoding: 'utf8' });

test('the platforms workflow is a valid workflow', () => {
  const run = validate(workflow);
  assert.equal(run.status, 0, run.stdout + run.stderr);
});

test('the validator refuses a workflow with a misspelt key', () => {
  const broken = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'kem-workflow-')), 'platforms.yml');
  fs.writeFileSync(broken, fs.readFileSync(workflow, 'utf8').replace('runs-on: windows-2025', 'runs-onn: windows-2025'));
  assert.notEqual(validate(broken).status, 0);
});

test('the workflow runs make test on both macOS runners and builds the Windows module', () => {
  const text = fs.readFileSync(workflow, 'utf8');
  for (const needed of ['runner: macos-15-intel', 'runner: macos-26', 'run: make test', 'runs-on: windows-2025',
    '--target KEMEngine', 'node-version: 24', 'codesign --verify --strict']) {
    assert.ok(text.includes(needed), needed);
  }
  // Retired or unsupported runner images, and actions on Node.js 20.
  for (const gone of ['macos-13', 'macos-14', 'windows-2022', 'checkout@v4', 'setup-node@v4', 'upload-artifact@v4']) {
    assert.ok(!text.includes(gone), gone);
  }
});
