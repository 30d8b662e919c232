// The drawing rules that are not on the wire: label breaking and the glyph of
// a command's group.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { breakLabel, cameraImage, commandGroup, commandImage, cutLabel, meterImage, timecodeLines } from '../src/keys.mjs';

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
  assert.deepEqual(bar(1), ['53', '75', '#43a047']);   // -20 dB: 40/60 of 112 px, green
  assert.deepEqual(bar(2), ['22', '106', '#e53935']);  // -3 dB: red
  assert.match(svg, /y="27" width="\d+" height="3" fill="#ffffff" data-hold="1"/);  // -6 dB hold
  for (const stopped of [{ online: true, meters: null }, { online: true, meters: { peakDb: [-999, -999], holdDb: [-999, -999] } }])
    assert.equal(look(meterImage(stopped)), 'stopped');
  assert.equal(look(meterImage({ online: false, meters: playing.meters })), 'offline');
});
