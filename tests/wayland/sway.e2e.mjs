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

import {chromiumBinary, run, sleep, waitFor} from '../extension/chromium-session.mjs';
import {hostLosesTheCompositor} from './compositor-session.mjs';
import {findWindow, missingParts, pasted, startSway, startSwaySession} from './sway-session.mjs';
import {desktopTest, stripOnScreen, switchSteps} from './switch-steps.mjs';
import {testNeeding} from '../extension/needs.mjs';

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

// Two profiles of one Chromium share its process, each with its extension
// and its own vexlo: the leader names that process as the one in front, and
// only the profile whose window was in front at the press switches.
desktopTest('two profiles of one Chromium on sway: Control+Tab switches in the window in front, the other profile keeps its tab', {missing: missingParts(), timeout: 300_000, start: startSwaySession}, async (t, session) => {
  const {keys, log, pages, base} = session;
  const hosts = () => (log().match(/Extension version: 1\.0\.0/g) ?? []).length;
  const hidden = () => (log().match(/Hiding switcher/g) ?? []).length;
  const first = [1, 2, 3].find((n) => pages.visible(n));
  assert.ok(first, 'the first profile shows a page');
  const started = hosts();
  // The second profile's window, opened through the running browser as its
  // profile menu does; its pages 4 and 5, 5 in front.
  await run(chromiumBinary(), ['--no-sandbox', '--ozone-platform=wayland', '--no-first-run', '--disable-gpu',
    `--user-data-dir=${join(session.config, 'chromium')}`, '--profile-directory=Second', `${base}/page/4`, `${base}/page/5`],
  {env: session.env});
  await waitFor('the second profile\'s extension registered with a vexlo of its own', () => hosts() > started, 90_000);
  await waitFor('pages 4 and 5 loaded', () => pages.loaded() === 5, 60_000);
  const activate = async (n) => {
    const target = (await (await fetch(`${session.devtools}/json/list`)).json()).find((x) => x.type === 'page' && x.url === `${base}/page/${n}`);
    await fetch(`${session.devtools}/json/activate/${target.id}`);
    await waitFor(`page ${n} shown`, () => pages.visible(n));
    await sleep(1500); // long enough to count as visited
  };
  await activate(4);
  await activate(5);
  const windowOf = (n) => async () => findWindow(await session.tree(), (w) => w.pid === session.browser.pid && w.name.startsWith(`Page ${n} `));
  await waitFor('the second profile\'s window focused', async () => (await windowOf(5)())?.focused);

  const quickSwitch = async (what, expect) => {
    const before = hidden();
    await keys.tab();
    await keys.release();
    await waitFor(what, () => expect.every(([n, shown]) => pages.visible(n) === shown));
    await waitFor('the switch ended', () => hidden() > before);
    // Another profile that switched too would have hidden its switcher and
    // brought its previous tab forward by now.
    await sleep(1000);
    assert.equal(hidden(), before + 1, `one switch, in one profile:\n${log().slice(-3000)}`);
    assert.ok(expect.every(([n, shown]) => pages.visible(n) === shown), `${what}, and nothing else changed`);
  };
  await quickSwitch('page 4 in front of the second profile, the first keeps its tab', [[4, true], [5, false], [first, true]]);

  const firstWindow = await windowOf(first)();
  await session.swaymsg(`[con_id=${firstWindow.id}] focus`);
  await waitFor('the first profile\'s window focused', async () => (await windowOf(first)())?.focused);
  await quickSwitch('the first profile switched, the second keeps page 4', [[first, false], [4, true]]);
  assert.ok([1, 2, 3].some((n) => n !== first && pages.visible(n)), 'the first profile shows another of its pages');
});

testNeeding('sway goes away under the leader: both locks are given back and vexlo ends with status 1', missingParts(), {timeout: 90_000}, async () => {
  const session = await startSway();
  try {
    await hostLosesTheCompositor(session);
  } finally {
    await session.stop();
  }
});

// The user binds the copy shortcut in a file the configuration includes,
// through a variable: Vexlo leaves it to them, and its setup window says so.
testNeeding('a shortcut the user binds in an included file is left to them, and the setup window says so', missingParts(), {timeout: 90_000}, async () => {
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
