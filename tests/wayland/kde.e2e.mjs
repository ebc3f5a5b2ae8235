// The whole road on KDE Plasma: KWin 6 on a virtual output, Chromium as a
// native Wayland client with extension/ loaded, the real vexlo started
// through the manifest enabling wrote, its KWin script and KGlobalAccel for
// the windows and the keys (see kde-session.mjs). Keys come through KWin's
// fake input; KWin's own window list tells where the strip stands and who
// has the focus, the strip's pixels are the ones vexlo rendered, the
// clipboard is read with wl-paste. The steps are the ones every desktop runs
// (switch-steps.mjs); what KWin's window list must say is here.
//
// Needs VEXLO_BINARY, ENABLE_BROWSER, TYPIST and KEYPROBE (set by ctest).
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {waitFor} from '../extension/chromium-session.mjs';
import {hostLosesTheCompositor} from './compositor-session.mjs';
import {missingParts, startKWin, startKWinSession} from './kde-session.mjs';
import {pasted} from './sway-session.mjs';
import {desktopTest, switchSteps} from './switch-steps.mjs';
import {testNeeding} from '../extension/needs.mjs';

desktopTest('Control+Tab in Chromium on KDE Plasma through the extension and vexlo', {missing: missingParts(), timeout: 360_000, start: startKWinSession}, async (t, session) => {
  const {log} = session;
  const chromiumActive = async () => (await session.activeWindow())?.pid === session.browser.pid;
  const steps = switchSteps(t, session, {
    // The strip as vexlo rendered it.
    stripImage: () => session.panel('Vexlo switcher'),
    background: (c) => c.every((v) => v < 70),
    stripGone: async () => !(await session.windows()).some((w) => w.caption === 'Vexlo switcher'),
    browserFocused: chromiumActive,
    probeFocused: async () => (await session.activeWindow())?.caption === 'keyprobe',
  });
  const {step} = steps;

  await steps.everyPicture();

  await step('a quick press and release goes to the previous tab without the overlay', () => steps.quickSwitch()); // order now 2, 3, 1

  await step('held: the strip stands over Chromium above it, the release activates the choice and gives the keyboard back', () => steps.heldSwitch([2, 3, 1], {
    // KWin keeps our panel above Chromium, where vexlo placed it, out of
    // the taskbar and without the focus.
    placed: async (strip) => {
      // KWin lists the strip within a second of its placement.
      const asked = Date.now();
      let windows = [];
      const panel = await waitFor(() => `the strip in KWin's window list within 1 s (${JSON.stringify(windows)})`,
        async () => (windows = await session.windows()).find((w) => w.caption === 'Vexlo switcher'), 1000);
      console.log(`# the strip entered KWin's window list ${Date.now() - asked} ms after it was placed (at most 1000)`);
      assert.deepEqual([panel.x, panel.y, panel.width, panel.height], [strip.x, strip.y, strip.width, strip.height]);
      assert.equal(panel.keepAbove, true);
      assert.equal(panel.skipTaskbar, true);
      assert.equal(panel.active, false);
      const chromium = windows.find((w) => w.pid === session.browser.pid);
      assert.ok(panel.x >= chromium.x && panel.x + panel.width <= chromium.x + chromium.width, JSON.stringify({panel, chromium}));
    },
    keyboardBack: () => waitFor('Chromium active', chromiumActive),
  })); // order now 1, 2, 3

  await step('Control+Tab in another application reaches it unchanged, and nothing is posted', () => steps.otherApplication());

  await step('our script and a shortcut taken from KWin and KGlobalAccel are put back, and switching works again', async () => {
    const pid = steps.hostPid();
    await session.scripting('unloadScript', `vexlo-${pid}`);
    await session.gdbus('--dest', 'org.kde.kglobalaccel', '--object-path', '/kglobalaccel', '--method',
      'org.kde.KGlobalAccel.unregister', 'vexlo', 'key 48 262144');
    await waitFor('the script loaded again', () => /KWin script: KWin no longer runs it; loading it again/.test(log()), 20_000);
    await waitFor('the shortcuts registered again', () => /Vexlo's KDE shortcuts: KDE no longer has them; registering them again/.test(log()), 20_000);
    await waitFor('Chromium active', chromiumActive);
    // Twice back and forth: the order is as before.
    await session.keys.tab();
    await session.keys.release();
    await steps.front(2, 'a switch after the repair');
    await session.keys.tab();
    await session.keys.release();
    await steps.front(1, 'and back');
  });

  await step('the copy shortcut puts the front tab\'s address on the clipboard', () => steps.copy(() => pasted(session.env)));

  await step('the leader stopped mid-switch: the keyboard comes back to Chromium, and switching goes on when the leader does', () => steps.leaderStopped());

  // The dead leader's watchdog unregistered its shortcuts; the next leader
  // unloads its script.
  await step('the leader killed mid-switch: the next one cleans up and works, and nothing swallows the keys', () => steps.leaderKilled(async () => {
    await waitFor('the script left behind unloaded', () => /Unloaded 1 KWin scripts left by Vexlo processes that ended/.test(log()));
    assert.doesNotMatch(log(), /Removing \d+ KDE shortcuts left by an earlier Vexlo/);
    await waitFor('Chromium active', chromiumActive);
  }));

  await step('the leader killed with no Vexlo to follow: Control+Tab and the copy shortcut reach Chromium at once', () => steps.leaderGone());
});

testNeeding('KWin goes away under the leader: both locks are given back and vexlo ends with status 1', missingParts(), {timeout: 90_000}, async () => {
  const session = await startKWin();
  try {
    await hostLosesTheCompositor(session);
  } finally {
    await session.stop();
  }
});
