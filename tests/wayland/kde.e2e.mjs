// The whole road on KDE Plasma: KWin 6 on a virtual output, Chromium as a
// native Wayland client with extension/ loaded, the real vexlo started
// through the manifest enabling wrote, its KWin script and KGlobalAccel for
// the windows and the keys (see kde-session.mjs). Keys come through KWin's
// fake input; KWin's own window list tells where the strip stands and who
// has the focus, the strip's pixels are the ones vexlo rendered, the
// clipboard is read with wl-paste.
//
// Needs VEXLO_BINARY, ENABLE_BROWSER, TYPIST and KEYPROBE (set by ctest).
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';

import {loggedBrowserWindow, loggedStrip, nearColour as near, pageColour, run, sleep, waitFor} from '../extension/chromium-session.mjs';
import {KEY, missingParts, startKWinSession} from './kde-session.mjs';

const isWhite = (c) => c.every((value) => value > 235);

const missing = missingParts();
test('Control+Tab in Chromium on KDE Plasma through the extension and vexlo', {skip: missing.length ? `missing: ${missing.join(', ')}` : false, timeout: 360_000}, async (t) => {
  const session = await startKWinSession({pageCount: 3});
  t.after(() => session.stop());
  const {pages, keys, log, base} = session;
  t.afterEach(() => keys.release());
  // Visited 1, 2, 3 in this order: the most-recently-used order is 3, 2, 1.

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
  const chromiumActive = async () => (await session.activeWindow())?.pid === session.browser.pid;
  const startProbe = async () => {
    const probe = spawn(process.env.KEYPROBE, [], {env: {...session.env, QT_QPA_PLATFORM: 'wayland'}, stdio: ['ignore', 'pipe', 'ignore']});
    session.processes.children.push(probe);
    probe.output = '';
    probe.stdout.on('data', (chunk) => (probe.output += chunk));
    await waitFor('the other application focused', async () => (await session.activeWindow())?.caption === 'keyprobe');
    await waitFor('its focus', () => probe.output.includes('focus in'));
    return probe;
  };

  // The strip as vexlo rendered it: one card per page in `order` showing
  // that page's thumbnail, the white border on the selected one only, the
  // dark strip around them.
  let seen = '';
  const stripShows = (order, selected) => {
    const panel = session.panel('Vexlo switcher');
    if (!panel) return false;
    const centreY = panel.height / 2;
    const cardY = centreY + 40;
    const cardLeft = (i) => 16 + i * 232;
    const probes = [
      ['background', panel.pixel(8, centreY), (c) => c.every((v) => v < 70)],
      ...order.flatMap((page, i) => [
        [`card ${i}`, panel.pixel(cardLeft(i) + 110, cardY), (c) => near(c, pageColour(page), 40)],
        [`card ${i} border`, panel.pixel(cardLeft(i) + 1, cardY), (c) => isWhite(c) === (i === selected)],
      ]),
    ];
    seen = probes.map(([name, c]) => `${name} ${c}`).join('; ');
    return probes.every(([, c, check]) => check(c));
  };

  await t.test('a quick press and release goes to the previous tab without the overlay', async () => {
    const logged = await during(async () => {
      await keys.tab();
      await keys.release();
      await front(2, 'quick switch');
    });
    await waitFor('the hide request', () => logged().includes('Hiding switcher'));
    assert.doesNotMatch(logged(), /Showing switcher/);
    await keyReachesPage(2);
  }); // order now 2, 3, 1

  await t.test('held: the strip stands over Chromium above it, the release activates the choice and gives the keyboard back', async () => {
    let strip;
    const logged = await during(async () => {
      await keys.tab();
      await sleep(300);
      await waitFor('the list', () => /Showing switcher with 3 tabs, selected: 1/.test(log()));
      strip = await waitFor('the placement', () => loggedStrip(log(), session.height));
      await waitFor(() => `the strip with the second card selected (${seen})`, () => stripShows([2, 3, 1], 1));
      await keys.tab();
      await waitFor('the selection', () => /Updating selection to: 2/.test(log()));
      await waitFor(() => `the strip with the third card selected (${seen})`, () => stripShows([2, 3, 1], 2));
      // KWin keeps our panel above Chromium, where vexlo placed it, out of
      // the taskbar and without the focus.
      const windows = await session.windows();
      const panel = windows.find((w) => w.caption === 'Vexlo switcher');
      assert.ok(panel, JSON.stringify(windows));
      assert.deepEqual([panel.x, panel.y, panel.width, panel.height], [strip.x, strip.y, strip.width, strip.height]);
      assert.equal(panel.keepAbove, true);
      assert.equal(panel.skipTaskbar, true);
      assert.equal(panel.active, false);
      const chromium = windows.find((w) => w.pid === session.browser.pid);
      assert.ok(panel.x >= chromium.x && panel.x + panel.width <= chromium.x + chromium.width, JSON.stringify({panel, chromium}));
      await keys.release();
      await front(1, 'held switch');
    });
    await waitFor('the hide request', () => logged().includes('Hiding switcher'));
    await waitFor('the strip gone from KWin', async () => !(await session.windows()).some((w) => w.caption === 'Vexlo switcher'));
    const window = loggedBrowserWindow(log());
    assert.ok(Math.abs(strip.x + strip.width / 2 - (window.x + window.width / 2)) <= 1, JSON.stringify({strip, window}));
    assert.equal(strip.width, 3 * 220 + 2 * 12 + 32);
    await waitFor('Chromium active', chromiumActive);
    await keyReachesPage(1);
  }); // order now 1, 2, 3

  await t.test('Control+Tab in another application reaches it unchanged, and nothing is posted', async () => {
    const probe = await startProbe();
    const posts = count(/Broadcasting tab switch/g);
    await keys.tab();
    await keys.release();
    await waitFor(() => `Control+Tab in the other application (${probe.output})`, () => /press 23 ctrl/.test(probe.output));
    assert.equal(count(/Broadcasting tab switch/g), posts);
    probe.kill();
    await waitFor('Chromium active again', chromiumActive);
  });

  await t.test('the copy shortcut puts the front tab\'s address on the clipboard', async () => {
    await keys.copy();
    const url = `${base}/page/1`;
    await waitFor('the copied address', () => log().includes(`Received URL to copy: ${base} (${url.length} characters)\n`));
    const clipboard = await waitFor('the clipboard', async () => {
      const {stdout} = await run('wl-paste', ['--no-newline'], {env: session.env}).catch(() => ({stdout: ''}));
      return stdout === url && stdout;
    });
    assert.equal(clipboard, url);
  });

  await t.test('the leader killed mid-switch: the next one cleans up and works, and nothing swallows the keys', async () => {
    await keys.tab();
    process.kill(hostPid(), 'SIGKILL');
    await keys.release();
    await waitFor('a new host', () => count(/Vexlo Native Host starting/g) === 2, 60_000);
    await waitFor('its registration', () => count(/Extension version: 1\.0\.0/g) === 2, 30_000);
    await waitFor('the shortcuts left behind removed', () => /Removing \d+ KDE shortcuts left by an earlier Vexlo/.test(log()));
    assert.match(log(), /Unloaded 1 KWin scripts left by Vexlo processes that ended/);
    await waitFor('Chromium active', chromiumActive);
    await keys.tab();
    await keys.release();
    await front(2, 'switch after the restart');
    const probe = await startProbe();
    await keys.tab();
    await keys.release();
    await waitFor(() => `Control+Tab in the other application (${probe.output})`, () => /press 23 ctrl/.test(probe.output));
    probe.kill();
  });
});
