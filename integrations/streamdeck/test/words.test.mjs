// What the plug-in says about its connection: the same words as the Companion
// module (integrations/companion/src/words.js), and short words that fit a key
// and the dial's strip.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import * as ours from '../src/words.mjs';
import * as companion from '../../companion/src/words.js';
import { KEY_SIZE, REASON_SIZE } from '../src/keys.mjs';

test('the plug-in and the Companion module say the same thing for every reason, and neither holds a key', () => {
  assert.deepEqual(Object.keys(ours.FAILURE_WORDS).sort(), Object.keys(companion.FAILURE_WORDS).sort());
  for (const reason of Object.keys(ours.FAILURE_WORDS)) {
    for (const [address, paired] of [['192.168.10.21:7892', true], ['ws://127.0.0.1:7890/', false]]) {
      assert.equal(ours.failureWords(reason, address, paired), companion.failureWords(reason, address, paired), reason);
    }
  }
  assert.equal(ours.failureWords('origin-gone', 'x', false), companion.failureWords('origin-gone', 'x', false));
  assert.equal(ours.connectedWords('Desk', ['read', 'switch']), companion.connectedWords('Desk', ['read', 'switch']));
  assert.equal(ours.PAIRING_URL_FORM, companion.PAIRING_URL_FORM);
});

// Bold sans-serif letters are at most about 0.6 em wide.
const textWidth = (text, size) => [...String(text)].length * 0.6 * size;

test('every reason\'s short words fit two lines of an offline key and the dial strip\'s camera field', () => {
  const layout = JSON.parse(fs.readFileSync(new URL('../dev.kem-engine.streamdeck.sdPlugin/layouts/dial.json', import.meta.url)));
  const camera = layout.items.find((item) => item.key === 'camera');
  const reasons = [...Object.keys(ours.FAILURE_WORDS), 'unreachable'];
  for (const reason of reasons) {
    const lines = ours.keyWords(reason, true);
    assert.ok(lines && lines.length === 2, reason);
    for (const line of lines) assert.ok(textWidth(line, REASON_SIZE) <= KEY_SIZE - 12, `${reason}: "${line}" on the key`);
    assert.ok(textWidth(lines.join(' '), camera.font.size) <= camera.rect[2], `${reason} on the strip`);
  }
  // On this computer, nothing answering needs no words: the dimmed key says it.
  assert.equal(ours.keyWords('unreachable', false), null);
});
