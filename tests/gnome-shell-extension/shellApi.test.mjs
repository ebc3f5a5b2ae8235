// Each GNOME Shell's shape of the APIs that changed between 46 and 51, as
// fakes: the extension must pick the call that Shell has. GNOME 46 and 47
// run nowhere in the test roots, so this is where their shape is tried.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';

import {SHELL_VERSIONS, pixelWriter} from '../../gnome-shell-extension/shellApi.js';

const root = new URL('../../', import.meta.url);

// An St.ImageContent whose set_bytes takes exactly the arguments of its
// Shell's signature and refuses any other count, as GJS does.
function imageContent(parameters) {
  const content = {
    calls: [],
    set_bytes(...args) {
      if (args.length !== parameters.length)
        throw new TypeError(`set_bytes: expected ${parameters.length} arguments, got ${args.length}`);
      content.calls.push(Object.fromEntries(parameters.map((name, i) => [name, args[i]])));
      return true;
    },
  };
  return content;
}

const cogl = {name: 'the stage\'s Cogl context'};
const stageWithContext = {context: {get_backend: () => ({get_cogl_context: () => cogl})}};
const PIXELS = ['data', 'format', 'width', 'height', 'stride'];

// Which Shell has which shape; `stage` as that Shell's global.stage.
const SHELLS = [
  // Clutter.Image is St.ImageContent's parent; the stage has no context yet (46).
  {version: '46', Clutter: {Image: class {}}, stage: {}, parameters: PIXELS},
  {version: '47', Clutter: {Image: class {}}, stage: stageWithContext, parameters: PIXELS},
  // St owns the class and wants the Cogl context.
  ...['48', '49', '50', '51'].map((version) => ({version, Clutter: {}, stage: stageWithContext, parameters: ['cogl', ...PIXELS]})),
];

test('pixels reach the image content through the set_bytes each Shell has', async (t) => {
  for (const shell of SHELLS) {
    await t.test(`GNOME Shell ${shell.version}`, () => {
      const content = imageContent(shell.parameters);
      const write = pixelWriter({Clutter: shell.Clutter, stage: shell.stage});
      const bytes = {size: 800};
      write(content, bytes, 'BGRA_8888_PRE', 20, 10, 80);
      const expected = {data: bytes, format: 'BGRA_8888_PRE', width: 20, height: 10, stride: 80};
      if (shell.parameters[0] === 'cogl') expected.cogl = cogl;
      assert.deepEqual(content.calls, [expected]);
    });
  }
});

test('metadata.json lists exactly the Shells the code has a shape for, and stays off on the lock screen', () => {
  const metadata = JSON.parse(readFileSync(new URL('gnome-shell-extension/metadata.json', root), 'utf8'));
  assert.deepEqual(metadata['shell-version'], SHELL_VERSIONS);
  assert.deepEqual(SHELLS.map((shell) => shell.version), SHELL_VERSIONS, 'every listed Shell is tried above');
  // GNOME turns off an extension without "unlock-dialog" when the screen
  // locks: no grabs and no panels there.
  assert.ok(!(metadata['session-modes'] ?? ['user']).includes('unlock-dialog'));
});
