// The whole road in Debian's Chromium: extension/ loaded, the real vexlo
// started by the browser through the manifest that enabling wrote, on a
// private bus and X server (see chromium-session.mjs).
//
// The keys are real: xdotool types them on the private X server, the
// host's keyboard hook sees them while Chromium's window is in front, and
// the strip and the "Copied!" pill are read back from the screen.
//
// Needs VEXLO_BINARY and ENABLE_BROWSER (set by ctest).
import {test} from 'node:test';
import assert from 'node:assert/strict';

import {
  BUNDLED_EXTENSION_ORIGIN,
  loggedBrowserWindow,
  loggedStrip,
  missingParts,
  nearColour as near,
  pageColour,
  run,
  sessionSteps,
  sleep,
  startChromiumSession,
  stripOnScreen,
  waitFor,
} from './chromium-session.mjs';
import {testNeeding} from './needs.mjs';

// The "Copied!" pill's colour where no compositor runs.
const PILL = [56, 56, 56];
const isWhite = (c) => c.every((value) => value > 235);

const missing = missingParts();
testNeeding('Control+Tab in a real Chromium through the extension and vexlo', missing, {timeout: 420_000}, async (t) => {
  const session = await startChromiumSession({pageCount: 3});
  t.after(() => session.stop());
  const {pages, keys, log, base} = session;
  // A failed step leaves no key held down for the next one.
  t.afterEach(() => keys.release());
  assert.ok(session.hostManifest.allowed_origins.includes(BUNDLED_EXTENSION_ORIGIN));
  assert.match(log(), /Auto-detected owner browser: org\.chromium\.Chromium with PID \d+/);
  // Visited 1, 2, 3 in this order: the most-recently-used order is 3, 2, 1.

  const {during, count, hostPid, front, everyPicture} = sessionSteps(session);
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };

  // The strip's pixels: its background, one card per page in `order` showing
  // that page's thumbnail, the white border on the selected one only.
  const {pixel} = session;
  let seen = '';
  const cardY = (strip) => strip.y + strip.height / 2 + 40; // below the cards' title bars
  const cardLeft = (strip, i) => strip.x + 16 + i * 232;
  const cardShows = (strip, i, page) => near(pixel(cardLeft(strip, i) + 110, cardY(strip)), pageColour(page), 40);
  const stripShows = (strip, order, selected) => {
    const centreY = strip.y + strip.height / 2;
    const probes = [
      ['background', pixel(strip.x + 8, centreY), () => stripOnScreen(pixel, strip)],
      ...order.flatMap((page, i) => [
        [`card ${i}`, pixel(cardLeft(strip, i) + 110, cardY(strip)), (c) => near(c, pageColour(page), 40)],
        [`card ${i} border`, pixel(cardLeft(strip, i) + 1, cardY(strip)), (c) => isWhite(c) === (i === selected)],
      ]),
    ];
    seen = probes.map(([name, c]) => `${name} ${c}`).join('; ');
    return probes.every(([, c, check]) => check(c));
  };

  await everyPicture({
    hold: () => keys.holdPastDelay(),
    screenHeight: session.screenHeight,
    missingPictures: (strip, order) =>
      stripOnScreen(pixel, strip) ? order.filter((page, i) => !cardShows(strip, i, page)) : order,
  });

  await t.test('a quick press and release goes to the previous tab without the overlay', async () => {
    const logged = await during(async () => {
      await keys.quickTab();
      await front(2, 'quick switch');
    });
    await waitFor('the hide request', () => logged().includes('Hiding switcher'));
    assert.doesNotMatch(logged(), /Showing switcher/);
  }); // order now 2, 3, 1

  await t.test('held: the list shows, two presses move the selection, the release activates it', async () => {
    let strip;
    const logged = await during(async () => {
      await keys.tab();
      await keys.holdPastDelay();
      await waitFor('the list', () => /Showing switcher with 3 tabs, selected: 1/.test(log()));
      strip = await waitFor('the placement', () => loggedStrip(log(), session.screenHeight));
      await waitFor(() => `the strip with the second card selected (${seen})`, () => stripShows(strip, [2, 3, 1], 1));
      await keys.tab();
      await waitFor('the selection', () => /Updating selection to: 2/.test(log()));
      await waitFor(() => `the strip with the third card selected (${seen})`, () => stripShows(strip, [2, 3, 1], 2));
      await keys.release();
      await front(1, 'held switch');
    });
    await waitFor('the hide request', () => logged().includes('Hiding switcher'));
    await waitFor('the strip to go', () => !stripOnScreen(pixel, strip));
    // Over the middle of the browser's window, as wide as three cards need.
    const window = loggedBrowserWindow(log());
    assert.ok(Math.abs(strip.x + strip.width / 2 - (window.x + window.width / 2)) <= 1, JSON.stringify({strip, window}));
    assert.equal(strip.width, 3 * 220 + 2 * 12 + 32);
  }); // order now 1, 2, 3

  await t.test('held: the strip\'s first frame already shows the pictures of its cards, made ready while Control was held', async () => {
    // Where the last showing of three cards stood is where this one goes.
    const strip = loggedStrip(log(), session.screenHeight);
    const order = [1, 2, 3];
    // Probed on one row: the strip's background left of the first card and
    // each card's picture, so one frame holds them all.
    const y = cardY(strip);
    const background = () => near(pixel(strip.x + 8, y), [38, 38, 38], 2);
    const start = log().length;
    const logged = await during(async () => {
      await keys.tab();
      // Polled from the press on, so the first frame the strip shows is the one read.
      const end = Date.now() + 5000;
      while (!background()) {
        assert.ok(Date.now() < end, 'the strip never showed');
        await sleep(1);
      }
      const pictures = order.map((page, i) => pixel(cardLeft(strip, i) + 110, y));
      assert.ok(pictures.every((c, i) => near(c, pageColour(order[i]), 40)), `first frame: ${pictures.join('; ')}`);
      // Twice more round the three: the release keeps the tab in front.
      await keys.tab();
      await keys.tab();
      await waitFor('the selection back at the first card', () => /Updating selection to: 0/.test(log().slice(start)));
      await keys.release();
    });
    await waitFor('the hide request', () => logged().includes('Hiding switcher'));
    await waitFor('the strip to go', () => !stripOnScreen(pixel, strip));
    // The list came while Control was held, and the show request only revealed it.
    const lines = logged();
    const prepared = lines.indexOf('Preparing switcher with 3 tabs, selected: 1');
    const request = lines.indexOf('Received request-show-ui notification');
    assert.ok(prepared >= 0 && request > prepared, lines);
    assert.match(lines, /Showing switcher with 3 tabs, selected: 1 \(prepared\)/);
    assert.doesNotMatch(lines, /Handling action: show_switcher/);
    await front(1, 'the switch that came round');
  }); // order still 1, 2, 3

  await t.test('Shift goes the other way, to the least recent tab', async () => {
    await keys.tab({reverse: true});
    await keys.release();
    await front(3, 'reverse switch');
  }); // order now 3, 1, 2

  await t.test('the copy shortcut puts the front tab\'s address on the clipboard', async () => {
    const url = `${base}/page/3`;
    // The pill, 288 wide, centred just above the browser window's bottom.
    const window = loggedBrowserWindow(log());
    const middle = Math.round(window.x + window.width / 2);
    const y = Math.round(window.y + window.height - 20 - 27);
    const pillShown = () =>
      near(pixel(middle - 136, y), PILL, 3) && near(pixel(middle + 136, y), PILL, 3) && !near(pixel(middle - 150, y), PILL, 3);
    const before = log().length;
    await keys.copy();
    // The pill shows for two seconds: it is watched from the key press on,
    // while the clipboard is read (each xclip run can take that long on a
    // loaded machine).
    const pill = waitFor(() => `the "Copied!" pill (${[-136, 136, -150].map((dx) => pixel(middle + dx, y))})`, pillShown);
    pill.catch(() => {}); // its failure is reported where it is awaited
    await waitFor(() => `the copied address; the host logged:\n${log().slice(before)}`, () => log().includes(`Received URL to copy: ${base} (${url.length} characters)\n`));
    const clipboard = await waitFor('the clipboard', async () => {
      const {stdout} = await run('xclip', ['-o', '-selection', 'clipboard'], {env: session.env}).catch(() => ({stdout: ''}));
      return stdout === url && stdout;
    });
    assert.equal(clipboard, url);
    await pill;
  });

  await t.test('killed during a switch, the host comes back and the next switch works', async () => {
    await keys.tab();
    process.kill(hostPid(), 'SIGKILL');
    await keys.release();
    await waitFor('a new host', () => count(/Vexlo Native Host starting/g) === 2, 60_000);
    await waitFor('its registration', () => count(/Extension version: 1\.0\.0/g) === 2, 30_000);
    await keys.tab();
    await keys.release();
    await front(1, 'switch after the restart');
  });

  await t.test('the worker stopped while the list shows: its host ends, the channel comes back clean, the order survives', async () => {
    const hosts = count(/Vexlo Native Host starting/g);
    const ends = count(/Connection closed \(EOF on stdin\)/g);
    const lists = count(/Showing switcher with/g);
    await keys.tab();
    await keys.holdPastDelay();
    await waitFor('the list', () => count(/Showing switcher with/g) > lists);
    const pid = hostPid();
    await session.stopServiceWorker();
    // The host's channel ends, and the process with its overlay goes.
    await waitFor('the host to see its channel end', () => count(/Connection closed \(EOF on stdin\)/g) > ends);
    await waitFor('the host to exit', () => !alive(pid), 5000);
    await keys.release();
    // Nothing happens in the browser meanwhile: the extension's own alarm brings it back.
    await waitFor('a new host', () => count(/Vexlo Native Host starting/g) > hosts, 90_000);
    await waitFor('its registration', () => count(/Extension version: 1\.0\.0/g) > hosts, 30_000);
    // The order 1, 3, 2 came through the restart (the tab strip's order would give 2).
    await keys.tab();
    await keys.release();
    await front(3, 'switch after the worker restarted');
  });

  await t.test('a second Chromium with its own profile and host, behind the first: the keys act in the front one only', async () => {
    // Same screen and bus, its own home, profile, host and pages; smaller,
    // so that part of it stays visible beside the first one.
    const other = await startChromiumSession({pageCount: 2, display: session.display, busAddress: session.busAddress, window: {x: 0, y: 560, width: 640, height: 320}});
    t.after(() => other.stop());
    await session.raise();
    const otherEvents = other.pages.events.length;
    const otherSeen = () => other.log().match(/Received ctrl-tab notification for our browser/g)?.length ?? 0;
    const notified = otherSeen();
    await waitFor('the first browser in front', () => pages.frontPage() !== undefined);
    const before = pages.frontPage();
    await keys.tab();
    await keys.release();
    await waitFor(() => `a switch away from page ${before} (now ${pages.frontPage()})`, () => ![undefined, before].includes(pages.frontPage()));
    // The other host was told about the keys too, and its extension let them pass.
    await waitFor('the other host to hear the keys', () => otherSeen() > notified);
    await sleep(500);
    const shown = other.pages.events.slice(otherEvents).filter((e) => e.state === 'visible').map((e) => e.page);
    assert.deepEqual(shown, [], 'pages of the browser behind came to the front');
    // Its last page still shows (it would not if the browser counted its window as hidden).
    assert.equal(other.pages.frontPage(), 2);
    assert.doesNotMatch(other.log().split('Received ctrl-tab notification').at(-1), /Hiding switcher|Showing switcher/);
  });
});
