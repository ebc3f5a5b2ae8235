// The whole road on sway: Chromium as a native Wayland client with
// extension/ loaded, the real vexlo started through the manifest enabling
// wrote, sway's IPC for the keys and the windows (see sway-session.mjs).
// The keys are real key codes from a virtual keyboard; the strip is read
// back with grim, the clipboard with wl-paste. The steps are the ones every
// desktop runs (switch-steps.mjs); what sway's tree must say is here.
//
// Needs VEXLO_BINARY, ENABLE_BROWSER, TYPIST and KEYPROBE (set by ctest).
import assert from 'node:assert/strict';
import {test} from 'node:test';
import {existsSync, readFileSync} from 'node:fs';
import {join} from 'node:path';

import {waitFor} from '../extension/chromium-session.mjs';
import {hostLosesTheCompositor} from './compositor-session.mjs';
import {findWindow, missingParts, pasted, startSway, startSwaySession} from './sway-session.mjs';
import {desktopTest, stripOnScreen, switchSteps} from './switch-steps.mjs';

desktopTest('Control+Tab in Chromium on sway through the extension and vexlo', {missing: missingParts(), timeout: 300_000, start: startSwaySession}, async (t, session) => {
  const {keys, log} = session;
  const focused = (match) => async () => findWindow(await session.tree(), (n) => match(n) && n.focused);
  const screen = stripOnScreen(session);
  const steps = switchSteps(t, session, {
    ...screen,
    // Translucent and dark over a page in one of its bright colours.
    background: (c) => Math.max(...c) < 100,
    browserFocused: focused((n) => n.pid === session.browser.pid),
    probeFocused: focused((n) => n.name === 'keyprobe'),
  });
  const {step} = steps;

  await steps.everyPicture();

  await step('a quick press and release goes to the previous tab without the overlay', () => steps.quickSwitch()); // order now 2, 3, 1

  await step('held: the strip shows over Chromium, the release activates the choice and gives the keyboard back', () => steps.heldSwitch([2, 3, 1], {
    // sway sees our panel as a floating window over Chromium that never took the focus.
    placed: async (strip) => {
      const panel = findWindow(await session.tree(), (n) => n.name === 'Vexlo switcher');
      assert.ok(panel, 'the strip is a window of its own');
      assert.equal(panel.type, 'floating_con');
      assert.equal(panel.border, 'none');
      assert.deepEqual([panel.rect.x, panel.rect.y, panel.rect.width, panel.rect.height], [strip.x, strip.y, strip.width, strip.height]);
      assert.ok(!panel.focused);
    },
  })); // order now 1, 2, 3

  await step('Control+Tab in another application reaches it unchanged, and nothing is posted', () => steps.otherApplication());

  await step('the copy shortcut puts the front tab\'s address on the clipboard', () => steps.copy(() => pasted(session.env)));

  await step('the leader stopped mid-switch: the keyboard comes back to Chromium, and switching goes on when the leader does', () => steps.leaderStopped());

  await step('the leader killed mid-switch: the next one binds again, and no stale binding swallows the keys', () => steps.leaderKilled(
    () => waitFor('the bindings left behind removed', () => /Removing \d+ sway key bindings left by an earlier Vexlo/.test(log()))));

  await step('the leader killed with no Vexlo to follow: Control+Tab and the copy shortcut reach Chromium at once', () => steps.leaderGone());
});

test('sway goes away under the leader: both locks are given back and vexlo ends with status 1', {skip: missingParts().length ? `missing: ${missingParts().join(', ')}` : false, timeout: 90_000}, async () => {
  const session = await startSway();
  try {
    await hostLosesTheCompositor(session);
  } finally {
    await session.stop();
  }
});

// The user binds the copy shortcut in a file the configuration includes,
// through a variable: Vexlo leaves it to them, and its setup window says so.
test('a shortcut the user binds in an included file is left to them, and the setup window says so', {skip: missingParts().length ? `missing: ${missingParts().join(', ')}` : false, timeout: 90_000}, async () => {
  const session = await startSway({swayConfig: 'set $mod Mod4\ninclude sway.d/*.conf\n', swayFiles: {'sway.d/keys.conf': 'bindsym $mod+Shift+c reload\n'}});
  try {
    const dump = join(session.folder, 'widgets.json');
    const logFile = join(session.home, 'vexlo_debug.log');
    const log = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : '');
    session.processes.start(process.env.VEXLO_BINARY, [], {env: {...session.env, VEXLO_TEST_WIDGET_DUMP: dump}});
    await waitFor('the binding left to the user', () => log().includes('Your sway configuration binds Shift+Mod4+54 already; Vexlo leaves that shortcut to it'));
    const said = await waitFor('the setup window\'s word on it', () => {
      const widgets = existsSync(dump) ? JSON.parse(readFileSync(dump, 'utf8') || '[]') : [];
      return widgets.find((w) => w.name === 'shortcutsTaken' && w.visible !== false)?.text;
    });
    assert.match(said, /^Super\+Shift\+C is bound in your sway configuration, so Vexlo leaves it to that binding/);
    assert.doesNotMatch(said, /Ctrl\+Tab/);
  } finally {
    await session.stop();
  }
});
