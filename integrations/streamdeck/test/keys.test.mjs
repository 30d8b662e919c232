// The drawing rules that are not on the wire: label breaking and the glyph of
// a command's group.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { breakLabel, commandGroup, commandImage } from '../src/keys.mjs';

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
  ];
  for (const [settings, group] of cases) assert.equal(commandGroup(settings), group, settings.name);
  const engine = { online: true, flags: {} };
  const drawn = new Set(cases.map(([settings]) => commandImage(engine, settings).replace(/<text[\s\S]*?<\/text>/g, '')));
  assert.equal(drawn.size, cases.length);  // four different pictures
});
