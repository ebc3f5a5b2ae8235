// The whole road on GNOME: headless GNOME Shell with Vexlo's Shell extension
// enabled, Chromium as a native Wayland client with extension/ loaded, the
// real vexlo started through the manifest enabling wrote (see
// gnome-session.mjs). Keys come from a remote-desktop session of mutter as
// from a keyboard; the strip is read back through the Shell's screenshots,
// the focus and the clipboard through the Shell itself.
//
// Needs VEXLO_BINARY, ENABLE_BROWSER, GNOME_REMOTE and KEYPROBE (set by ctest).
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';

import {loggedBrowserWindow, loggedStrip, nearColour as near, pageColour, sleep, waitFor} from '../extension/chromium-session.mjs';
import {EXTENSION_UUID, KEY, missingParts, startGnomeSession} from './gnome-session.mjs';

const isWhite = (c) => c.every((value) => value > 235);
const SERVICE = `Main.extensionManager.lookup('${EXTENSION_UUID}').stateObj._service`;

const missing = missingParts();
test('Control+Tab in Chromium on GNOME through the Shell extension and vexlo', {skip: missing.length ? `missing: ${missing.join(', ')}` : false, timeout: 360_000}, async (t) => {
  const session = await startGnomeSession({pageCount: 3});
  t.after(() => session.stop());
  const {pages, keys, log} = session;
  t.afterEach(() => keys.release());
  const browserPid = session.browser.pid;
  // Visited 1, 2, 3 in this order: the most-recently-used order is 3, 2, 1.

  // A failing step shows what vexlo logged.
  const step = (name, body) => t.test(name, async () => {
    try {
      await body();
    } catch (error) {
      error.message += `\n--- vexlo log ---\n${log().slice(-2500)}`;
      throw error;
    }
  });
  const during = async (action) => {
    const before = log().length;
    await action();
    return () => log().slice(before);
  };
  const count = (pattern) => (log().match(pattern) || []).length;
  const hostPid = () => Number(log().match(/Vexlo Native Host starting \(PID (\d+)\)/g).at(-1).match(/\d+/)[0]);
  const front = (n, what) => waitFor(() => `${what}: page ${n} in front (now ${pages.frontPage()})`, () => pages.frontPage() === n);
  const keyReachesPage = async (n) => {
    const before = pages.keys.length;
    await keys.tap(KEY.a);
    await waitFor(() => `a key press in page ${n} (${JSON.stringify(pages.keys.slice(before))})`,
      () => pages.keys.slice(before).some((k) => k.page === n && k.key === 'a'));
  };
  // Every focus change from here on, as the Shell sees it.
  await session.eval(`global.__vexloFocus = []; global.display.connect('notify::focus-window', () => global.__vexloFocus.push(global.display.focus_window?.get_pid() ?? 0)); 0`);
  const focusChanges = () => session.eval('global.__vexloFocus.splice(0)');
  await waitFor('Chromium focused', async () => (await session.focusedPid()) === browserPid);
  await focusChanges();

  let seen = '';
  const stripShows = async (strip, order, selected) => {
    const screen = await session.screen();
    const centreY = strip.y + strip.height / 2;
    const cardY = centreY + 40;
    const cardLeft = (i) => strip.x + 16 + i * 232;
    const behind = pageColour(pages.frontPage() ?? order[0]);
    const probes = [
      ['background', screen.pixel(strip.x + 8, centreY), (c) => c.every((v, i) => v < behind[i] - 20 || v < 40)],
      ...order.flatMap((page, i) => [
        [`card ${i}`, screen.pixel(cardLeft(i) + 110, cardY), (c) => near(c, pageColour(page), 40)],
        [`card ${i} border`, screen.pixel(cardLeft(i) + 1, cardY), (c) => isWhite(c) === (i === selected)],
      ]),
    ];
    seen = probes.map(([name, c]) => `${name} ${c}`).join('; ');
    return probes.every(([, c, check]) => check(c));
  };
  const stripGone = async (strip) => {
    const screen = await session.screen();
    return near(screen.pixel(strip.x + 8, strip.y + strip.height / 2), pageColour(pages.frontPage() ?? 1), 10);
  };

  await step('a quick press and release goes to the previous tab without the overlay', async () => {
    const logged = await during(async () => {
      await keys.tab();
      await keys.release();
      await front(2, 'quick switch');
    });
    await waitFor('the hide request', () => logged().includes('Hiding switcher'));
    assert.doesNotMatch(logged(), /Showing switcher/);
    await keyReachesPage(2);
  }); // order now 2, 3, 1

  await step('held: the strip shows over Chromium, the release activates the choice, Chromium keeps the keyboard', async () => {
    let strip;
    const logged = await during(async () => {
      await keys.tab();
      await sleep(300);
      await waitFor('the list', () => /Showing switcher with 3 tabs, selected: 1/.test(log()));
      strip = await waitFor('the placement', () => loggedStrip(log(), session.height));
      await waitFor(() => `the strip with the second card selected (${seen})`, () => stripShows(strip, [2, 3, 1], 1));
      assert.equal(await session.focusedPid(), browserPid, 'Chromium has the keyboard while the strip shows');
      await keys.tab();
      await waitFor('the selection', () => /Updating selection to: 2/.test(log()));
      await waitFor(() => `the strip with the third card selected (${seen})`, () => stripShows(strip, [2, 3, 1], 2));
      // The strip is an actor of the Shell where vexlo placed it, not a window.
      const actor = await session.eval(`(() => { const a = Main.layoutManager.uiGroup.get_children().flatMap((c) => [c, ...c.get_children()]).find((c) => c.name === 'vexlo-Vexlo switcher'); return a && [a.x, a.y, a.width, a.height, a.visible]; })()`);
      assert.deepEqual(actor, [strip.x, strip.y, strip.width, strip.height, true]);
      await keys.release();
      await front(1, 'held switch');
    });
    await waitFor('the hide request', () => logged().includes('Hiding switcher'));
    await waitFor('the strip to go', () => stripGone(strip));
    const window = loggedBrowserWindow(log());
    assert.ok(Math.abs(strip.x + strip.width / 2 - (window.x + window.width / 2)) <= 1, JSON.stringify({strip, window}));
    assert.equal(strip.width, 3 * 220 + 2 * 12 + 32);
    assert.deepEqual(await focusChanges(), [], 'the keyboard focus never left Chromium');
    await keyReachesPage(1);
  }); // order now 1, 2, 3

  await step('Control+Tab in another application reaches it unchanged, and nothing is posted', async () => {
    const probe = spawn(process.env.KEYPROBE, [], {env: {...session.env, QT_QPA_PLATFORM: 'wayland'}, stdio: ['ignore', 'pipe', 'ignore']});
    session.processes.children.push(probe);
    let output = '';
    probe.stdout.on('data', (chunk) => (output += chunk));
    await waitFor('the other application focused', async () => (await session.focusedPid()) === probe.pid);
    await waitFor('its focus', () => output.includes('focus in'));
    assert.equal(await session.eval(`${SERVICE}.grab`), null, 'nothing grabbed outside the browser');
    const posts = count(/Broadcasting tab switch/g);
    await keys.tab();
    await keys.release();
    await waitFor(() => `Control+Tab in the other application (${output})`, () => /press 23 ctrl/.test(output));
    assert.equal(count(/Broadcasting tab switch/g), posts);
    probe.kill();
    await waitFor('Chromium focused again', async () => (await session.focusedPid()) === browserPid);
    await focusChanges();
  });

  await step('the copy shortcut puts the front tab\'s address on the clipboard', async () => {
    await keys.copy();
    const url = `${session.base}/page/1`;
    await waitFor('the copied address', () => log().includes(`Received URL to copy: ${session.base} (${url.length} characters)\n`));
    assert.equal(await waitFor('the clipboard', async () => {
      await session.eval('global.__vexloClipboard = null');
      const text = await session.clipboard();
      return text === url && text;
    }), url);
  });

  await step('vexlo killed mid-switch: the strip goes, Control+Tab is Chromium\'s own until a new vexlo leads', async () => {
    await keys.tab();
    await sleep(300);
    const strip = await waitFor('the placement', () => loggedStrip(log(), session.height));
    await waitFor(() => `the strip (${seen})`, () => stripShows(strip, [1, 2, 3], 1));
    const killed = Date.now();
    process.kill(hostPid(), 'SIGKILL');
    await waitFor('the strip to go', () => stripGone(strip), 3000);
    const gone = Date.now() - killed;
    assert.equal(await session.eval(`${SERVICE}.grab`), null, 'the grabs went with the leader');
    assert.equal(await session.eval(`${SERVICE}.poll`), null, 'and so did the watch for Control');
    await keys.release();
    // Before the extension starts a new vexlo (half a second after losing it),
    // Chromium's own Control+Tab: the next tab in the tab strip.
    assert.equal(count(/Vexlo Native Host starting/g), 1, 'no new vexlo yet');
    await keys.tab();
    await keys.release();
    await front(2, `Chromium's own Control+Tab, ${gone} ms after the kill`);
    await waitFor('a new host', () => count(/Vexlo Native Host starting/g) === 2, 60_000);
    await waitFor('its registration', () => count(/Extension version: 1\.0\.0/g) === 2, 30_000);
    await waitFor('its grabs', async () => (await session.eval(`${SERVICE}.grab?.actions.length ?? 0`)) > 0);
    await keys.tab();
    await keys.release();
    await front(1, 'a switch through the new vexlo');
  });
});
