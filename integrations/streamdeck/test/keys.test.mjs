// The drawing rules that are not on the wire: label breaking and the glyph of
// a command's group.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { breakLabel, cameraImage, commandGroup, commandImage, cutLabel, dialFeedback, dialTitle, meterImage, timecodeLines } from '../src/keys.mjs';

test('labels break between words into at most three lines', () => {
  const cases = [
    ['Zoom In', ['Zoom In']],
    ['Add Marker to Sequence', ['Add Marker', 'to Sequence']],
    ['Go to Next Edit Point on Any Track', ['Go to Next', 'Edit Point', 'on Any Tra…']],
    ['cmd.multicam.choosenocut.camera3', ['cmd.multica', 'm.choosenoc', 'ut.camera3']],
    ['', []],
  ];
  for (const [label, lines] of cases) assert.deepEqual(breakLabel(label), lines, label);
});

test('a command key shows the glyph of its group', () => {
  const cases = [
    [{ group: 'Playback', name: 'cmd.transport.play' }, 'playback'],
    [{ group: 'Markers', name: 'cmd.marker.add' }, 'markers'],
    [{ group: 'Multi-Camera', name: 'cmd.multicam.choosenocut.camera1' }, 'multicam'],
    [{ group: 'Edit', name: 'cmd.edit.razor' }, 'other'],
    // Whole words only: these name no playback command.
    [{ group: 'View', name: 'cmd.view.display.mode' }, 'other'],
    [{ group: 'Edit', name: 'cmd.edit.replay.last' }, 'other'],
    [{ group: 'Tools', name: 'cmd.tools.stopwatch' }, 'other'],
    [{ group: 'Playback', name: 'cmd.view.display.mode' }, 'playback'],
  ];
  for (const [settings, group] of cases) assert.equal(commandGroup(settings), group, settings.name);
  const engine = { online: true, flags: {} };
  const drawn = new Set(cases.slice(0, 4).map(([settings]) => commandImage(engine, settings).replace(/<text[\s\S]*?<\/text>/g, '')));
  assert.equal(drawn.size, 4);  // four different pictures
});

test('the timecode key breaks only at a separator, near the middle; a text without one stays on one line', () => {
  const cases = [
    ['00:00:12:03', ['00:00', '12:03']],
    ['00;00;59;29', ['00;00', '59;29']],
    ['100:00:00:00', ['100:00', '00:00']],
    ['12345', ['12345']],
    ['12+04', ['12+04']],
    ['', ['--:--', '--:--']],
  ];
  for (const [timecode, lines] of cases) assert.deepEqual(timecodeLines(timecode), lines, timecode);
});

test('labels are cut with an ellipsis, at least 12 px on a 72 px key, and "sent" is a mark, not a colour alone', () => {
  assert.equal(cutLabel('Interview Close', 12), 'Interview C…');
  assert.equal(cutLabel('Wide', 12), 'Wide');
  const engine = { online: true, flags: {}, angle: null };
  assert.match(cameraImage(engine, { angle: 2, label: 'Interview Close' }), />Interview C…</);
  const sizes = [...commandImage(engine, { name: 'cmd.edit.razor', label: 'Razor' }).matchAll(/font-size="(\d+)"/g)].map((m) => Number(m[1]));
  assert.ok(sizes.length > 0 && sizes.every((px) => px >= 24), `${sizes} at 144 px`);
  for (const image of [cameraImage(engine, { angle: 2 }, { sent: true }), commandImage(engine, { name: 'x' }, { sent: true })])
    assert.match(image, /data-mark="sent"/);
  assert.doesNotMatch(commandImage(engine, { name: 'x' }), /data-mark="sent"/);
});

test('the meter key draws a bar a channel with its hold while playing, and is dark when stopped', () => {
  const look = (svg) => svg.match(/data-look="([^"]*)"/)[1];
  const playing = { online: true, meters: { peakDb: [-20.0, -3.0], holdDb: [-6.0, -1.5] } };
  const svg = meterImage(playing);
  assert.equal(look(svg), 'meter');
  const bar = (n) => svg.match(new RegExp(`<rect x="\\d+" y="(\\d+)" width="\\d+" height="(\\d+)" fill="(#[0-9a-f]+)" data-channel="${n}"`)).slice(1);
  assert.deepEqual(bar(1), ['43', '61', '#43a047']);   // -20 dB: 40/60 of 92 px, green
  assert.deepEqual(bar(2), ['17', '87', '#e53935']);   // -3 dB: red
  assert.match(svg, /y="21" width="\d+" height="3" fill="#ffffff" data-hold="1"/);  // -6 dB hold
  for (const stopped of [{ online: true, meters: null }, { online: true, meters: { peakDb: [-999, -999], holdDb: [-999, -999] } }])
    assert.equal(look(meterImage(stopped)), 'stopped');
  assert.equal(look(meterImage({ online: false, meters: playing.meters })), 'offline');
});

// Bold sans-serif digits and letters are at most about 0.6 em wide.
const textWidth = (text, size) => [...String(text)].length * 0.6 * size;

test('the dial strip fills the layout\'s fields, and its longest texts fit them', () => {
  const layout = JSON.parse(fs.readFileSync(new URL('../dev.kem-engine.streamdeck.sdPlugin/layouts/dial.json', import.meta.url)));
  const fields = Object.fromEntries(layout.items.map((item) => [item.key, item]));
  const longest = dialFeedback({ online: true, timecode: '23:59:59;29', angle: 16 }, {});
  assert.deepEqual(Object.keys(longest).sort(), Object.keys(fields).sort());
  for (const key of ['timecode', 'camera']) {
    const { rect: [, , width], font: { size } } = fields[key];
    assert.ok(textWidth(longest[key], size) <= width, `${key} "${longest[key]}" at ${size} px in ${width} px`);
  }
  assert.deepEqual(dialFeedback({ online: true, timecode: '', angle: null }, {}, { sent: true }).camera, 'sent, no reply');
  assert.equal(dialFeedback({ online: false }, {}).timecode, 'offline');
  // Every field inside the 200 x 100 strip; a title too long is cut by the layout with an ellipsis.
  for (const item of layout.items) {
    const [x, y, w, h] = item.rect;
    assert.ok(x >= 0 && y >= 0 && x + w <= 200 && y + h <= 100, item.key);
  }
  assert.equal(fields.title['text-overflow'], 'ellipsis');
});

test('a dial is named by the user\'s title, else by its binding', () => {
  const cases = [
    [{}, '', 'KEM Engine'],
    [{ press: { name: 'cmd.marker.add', label: 'Add Marker' } }, '', 'Add Marker'],
    [{ right: { name: 'cmd.view.zoom.in' } }, '', 'cmd.view.zoom.in'],
    [{ left: { name: 'a', label: 'Left' }, right: { name: 'b', label: 'Right' } }, '', 'Right'],
    [{ press: { name: 'x', label: 'X' } }, 'Jog', 'Jog'],
  ];
  for (const [settings, userTitle, title] of cases) assert.equal(dialTitle(settings, userTitle), title);
});
