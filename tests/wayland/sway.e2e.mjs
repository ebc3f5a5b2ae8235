// The whole road on sway: Chromium as a native Wayland client with
// extension/ loaded, the real vexlo started through the manifest enabling
// wrote, sway's IPC for the keys and the windows (see sway-session.mjs).
// The keys are real key codes from a virtual keyboard; the strip is read
// back with grim, the clipboard with wl-paste.
//
// Needs VEXLO_BINARY, ENABLE_BROWSER, TYPIST and KEYPROBE (set by ctest).
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';

import {loggedBrowserWindow, loggedStrip, nearColour as near, pageColour, run, sessionSteps, sleep, waitFor} from '../extension/chromium-session.mjs';
import {KEY, findWindow, missingParts, startSwaySession} from './sway-session.mjs';

const isWhite = (c) => c.every((value) => value > 235);

const missing = missingParts();
test('Control+Tab in Chromium on sway through the extension and vexlo', {skip: missing.length ? `missing: ${missing.join(', ')}` : false, timeout: 300_000}, async (t) => {
  const session = await startSwaySession({pageCount: 3});
  t.after(() => session.stop());
  const {pages, keys, log, base} = session;
  t.afterEach(() => keys.release());
  // Visited 1, 2, 3 in this order: the most-recently-used order is 3, 2, 1.

  const {during, count, hostPid, front} = sessionSteps(session);
  // The next key typed reaches the page in front (the keyboard is Chromium's again).
  const keyReachesPage = async (n) => {
    const before = pages.keys.length;
    await keys.tap(KEY.a);
    await waitFor(() => `a key press in page ${n} (${JSON.stringify(pages.keys.slice(before))})`,
      () => pages.keys.slice(before).some((k) => k.page === n && k.key === 'a'));
  };

  // The strip's pixels: one card per page in `order` showing that page's
  // thumbnail, the white border on the selected one only; the strip darker
  // than the page behind it at its left end.
  let seen = '';
  const stripShows = async (strip, order, selected) => {
    const screen = await session.screen();
    const centreY = strip.y + strip.height / 2;
    const cardY = centreY + 40;
    const cardLeft = (i) => strip.x + 16 + i * 232;
    const probes = [
      // Translucent and dark over a page in one of its bright colours.
      ['background', screen.pixel(strip.x + 8, centreY), (c) => Math.max(...c) < 100],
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

  // The steps below read every page's picture off its card; a capture that
  // finished after its page left the front was dropped, so the strip shows
  // which pages have none and those are visited again (as in the X11 test).
  const cardShows = (screen, strip, i, page) =>
    near(screen.pixel(strip.x + 16 + i * 232 + 110, strip.y + strip.height / 2 + 40), pageColour(page), 40);
  for (let round = 1; ; round++) {
    const shown = count(/Showing switcher with/g);
    const hidden = count(/Hiding switcher/g);
    await keys.tab();
    await sleep(300);
    await waitFor('the list', () => count(/Showing switcher with/g) > shown);
    const strip = await waitFor('the placement', () => loggedStrip(log(), session.height));
    const order = [3, 2, 1];
    let missing = order;
    await waitFor('every picture', async () => {
      const screen = await session.screen();
      missing = order.filter((page, i) => !cardShows(screen, strip, i, page));
      return !missing.length;
    }, 3000).catch(() => {});
    await keys.release();
    await waitFor('the hide request', () => count(/Hiding switcher/g) > hidden);
    await session.visitPages();
    if (!missing.length) break;
    assert.ok(round < 5, `pages ${missing} still without a picture after ${round} visits`);
  }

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

  await t.test('held: the strip shows over Chromium, the release activates the choice and gives the keyboard back', async () => {
    let strip;
    const logged = await during(async () => {
      await keys.tab();
      await sleep(300);
      await waitFor('the list', () => /Showing switcher with 3 tabs, selected: 1/.test(log()));
      strip = await waitFor('the placement', () => loggedStrip(log(), session.height));
      await waitFor(() => `the strip with the second card selected (${seen})`, () => stripShows(strip, [2, 3, 1], 1));
      await keys.tab();
      await waitFor('the selection', () => /Updating selection to: 2/.test(log()));
      await waitFor(() => `the strip with the third card selected (${seen})`, () => stripShows(strip, [2, 3, 1], 2));
      // sway sees our panel as a floating window over Chromium that never took the focus.
      const tree = await session.tree();
      const panel = findWindow(tree, (n) => n.name === 'Vexlo switcher');
      assert.ok(panel, 'the strip is a window of its own');
      assert.equal(panel.type, 'floating_con');
      assert.equal(panel.border, 'none');
      assert.deepEqual([panel.rect.x, panel.rect.y, panel.rect.width, panel.rect.height], [strip.x, strip.y, strip.width, strip.height]);
      assert.ok(!panel.focused);
      await keys.release();
      await front(1, 'held switch');
    });
    await waitFor('the hide request', () => logged().includes('Hiding switcher'));
    await waitFor('the strip to go', () => stripGone(strip));
    const window = loggedBrowserWindow(log());
    assert.ok(Math.abs(strip.x + strip.width / 2 - (window.x + window.width / 2)) <= 1, JSON.stringify({strip, window}));
    assert.equal(strip.width, 3 * 220 + 2 * 12 + 32);
    await keyReachesPage(1);
  }); // order now 1, 2, 3

  await t.test('Control+Tab in another application reaches it unchanged, and nothing is posted', async () => {
    const probe = spawn(process.env.KEYPROBE, [], {env: {...session.env, QT_QPA_PLATFORM: 'wayland'}, stdio: ['ignore', 'pipe', 'ignore']});
    session.processes.children.push(probe);
    let output = '';
    probe.stdout.on('data', (chunk) => (output += chunk));
    await waitFor('the other application focused', async () => findWindow(await session.tree(), (n) => n.name === 'keyprobe' && n.focused));
    await waitFor('its focus', () => output.includes('focus in'));
    const posts = count(/Broadcasting tab switch/g);
    await keys.tab();
    await keys.release();
    await waitFor(() => `Control+Tab in the other application (${output})`, () => /press 23 ctrl/.test(output));
    assert.equal(count(/Broadcasting tab switch/g), posts);
    probe.kill();
    await waitFor('Chromium focused again', async () => findWindow(await session.tree(), (n) => n.pid === session.browser.pid && n.focused));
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

  await t.test('the leader killed mid-switch: the next one binds again, and no stale binding swallows the keys', async () => {
    await keys.tab();
    process.kill(hostPid(), 'SIGKILL');
    await keys.release();
    await waitFor('a new host', () => count(/Vexlo Native Host starting/g) === 2, 60_000);
    await waitFor('its registration', () => count(/Extension version: 1\.0\.0/g) === 2, 30_000);
    await waitFor('the bindings left behind removed', () => /Removing \d+ sway key bindings left by an earlier Vexlo/.test(log()));
    await keys.tab();
    await keys.release();
    await front(2, 'switch after the restart');
    const probe = spawn(process.env.KEYPROBE, [], {env: {...session.env, QT_QPA_PLATFORM: 'wayland'}, stdio: ['ignore', 'pipe', 'ignore']});
    session.processes.children.push(probe);
    let output = '';
    probe.stdout.on('data', (chunk) => (output += chunk));
    await waitFor('its focus', () => output.includes('focus in'));
    await keys.tab();
    await keys.release();
    await waitFor(() => `Control+Tab in the other application (${output})`, () => /press 23 ctrl/.test(output));
    probe.kill();
  });
});
