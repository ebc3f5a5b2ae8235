// The switching steps every Wayland desktop's end-to-end test runs against
// its session (sway-session.mjs, gnome-session.mjs, kde-session.mjs), with
// the parts that differ per desktop handed in: where the strip's pixels are
// read, which window has the keyboard, and what the desktop itself must say
// about our panel.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {existsSync, renameSync} from 'node:fs';
import {join} from 'node:path';

import {loggedBrowserWindow, loggedStrip, nearColour as near, pageColour, sessionSteps, sleep, waitFor} from '../extension/chromium-session.mjs';
import {KEY} from './sway-session.mjs';
import {testNeeding} from '../extension/needs.mjs';

const isWhite = (c) => c.every((value) => value > 235);
const cardLeft = (i) => 16 + i * 232;

// Whether card `i` of the strip's picture `image` (pixels from the strip's
// top-left corner) shows page `page`'s thumbnail.
export const cardShows = (image, i, page) => near(image.pixel(cardLeft(i) + 110, image.height / 2 + 40), pageColour(page), 40);

// The strip read back from the screen: its picture, and whether the page
// behind shows again where it stood.
export function stripOnScreen(session) {
  return {
    stripImage: async (strip) => {
      const screen = await session.screen();
      return {height: strip.height, pixel: (x, y) => screen.pixel(strip.x + x, strip.y + y)};
    },
    stripGone: async (strip) => {
      const screen = await session.screen();
      return near(screen.pixel(strip.x + 8, strip.y + strip.height / 2), pageColour(session.pages.frontPage() ?? 1), 10);
    },
  };
}

// One test on a desktop with three pages visited 1, 2, 3 in this order (the
// most-recently-used order is 3, 2, 1): `start` starts the session, `body`
// runs the steps; the keys held are released after each step.
export function desktopTest(title, {missing, timeout, start}, body) {
  testNeeding(title, missing, {timeout}, async (t) => {
    const session = await start({pageCount: 3});
    t.after(() => session.stop());
    t.afterEach(() => session.keys.release());
    await body(t, session);
  });
}

// The desktop's parts:
// - stripImage(strip): the strip's picture as {height, pixel(x, y)} from its
//   top-left corner, undefined while there is none;
// - background(colour, order): whether the strip's own background is dark
//   enough there;
// - stripGone(strip): whether the strip has left the screen;
// - browserFocused() and probeFocused(probe): whether Chromium's window,
//   or the key probe's, has the keyboard.
export function switchSteps(t, session, desktop) {
  const {pages, keys, log} = session;
  const {during, count, hostPid, front, everyPicture} = sessionSteps(session);

  // The next key typed reaches the page in front (the keyboard is Chromium's again).
  const keyReachesPage = async (n) => {
    const before = pages.keys.length;
    await keys.tap(KEY.a);
    await waitFor(() => `a key press in page ${n} (${JSON.stringify(pages.keys.slice(before))})`,
      () => pages.keys.slice(before).some((k) => k.page === n && k.key === 'a'));
  };

  // The strip's pixels: one card per page in `order` showing that page's
  // thumbnail, the white border on the selected one only, the strip's dark
  // background at its left end.
  let seen = '';
  const stripShows = async (strip, order, selected) => {
    const image = await desktop.stripImage(strip);
    if (!image) return false;
    const centreY = image.height / 2;
    const cardY = centreY + 40;
    const probes = [
      ['background', image.pixel(8, centreY), (c) => desktop.background(c, order)],
      ...order.flatMap((page, i) => [
        [`card ${i}`, image.pixel(cardLeft(i) + 110, cardY), (c) => near(c, pageColour(page), 40)],
        [`card ${i} border`, image.pixel(cardLeft(i) + 1, cardY), (c) => isWhite(c) === (i === selected)],
      ]),
    ];
    seen = probes.map(([name, c]) => `${name} ${c}`).join('; ');
    return probes.every(([, c, check]) => check(c));
  };

  // A Qt application of ours with the keyboard, which prints the keys it gets.
  const startProbe = async () => {
    const probe = spawn(process.env.KEYPROBE, [], {env: {...session.env, QT_QPA_PLATFORM: 'wayland'}, stdio: ['ignore', 'pipe', 'ignore']});
    session.processes.children.push(probe);
    probe.output = '';
    probe.stdout.on('data', (chunk) => (probe.output += chunk));
    await waitFor('the other application focused', () => desktop.probeFocused(probe));
    await waitFor('its focus', () => probe.output.includes('focus in'));
    return probe;
  };
  const probeGetsControlTab = (probe) =>
    waitFor(() => `Control+Tab in the other application (${probe.output})`, () => /press 23 ctrl/.test(probe.output));

  // Taps `code` until a page gets it; when it did (ms since the epoch).
  const tapUntilAPageGets = async (code, key, limitMs = 10_000) => {
    const start = Date.now();
    for (;;) {
      const before = pages.keys.length;
      await keys.tap(code);
      const got = await waitFor('the key', () => pages.keys.slice(before).some((k) => k.key.toLowerCase() === key) && Date.now(), 150)
        .catch(() => 0);
      if (got) return got;
      if (Date.now() - start > limitMs) throw new Error(`no page got "${key}" in ${limitMs} ms (${JSON.stringify(pages.keys.slice(-5))})`);
    }
  };

  // A host started after the last one ended, registered with the extension.
  const newHost = async () => {
    await waitFor('a new host', () => count(/Vexlo Native Host starting/g) === 2, 60_000);
    await waitFor('its registration', () => count(/Extension version: 1\.0\.0/g) === 2, 30_000);
  };

  return {
    during,
    count,
    hostPid,
    front,
    keyReachesPage,
    stripShows,
    // What the strip showed when stripShows last looked.
    seen: () => seen,
    stripGone: desktop.stripGone,
    newHost,

    // A step of the test; when it fails, the error shows what vexlo logged.
    step: (name, body) => t.test(name, async () => {
      try {
        await body();
      } catch (error) {
        error.message += `\n--- vexlo log ---\n${log().slice(-2500)}`;
        throw error;
      }
    }),

    // Every card with its page's picture before the steps read them.
    everyPicture: () => everyPicture({
      hold: () => sleep(300),
      screenHeight: session.height,
      missingPictures: async (strip, order) => {
        const image = await desktop.stripImage(strip);
        return image ? order.filter((page, i) => !cardShows(image, i, page)) : order;
      },
    }),

    async quickSwitch() {
      const logged = await during(async () => {
        await keys.tab();
        await keys.release();
        await front(2, 'quick switch');
      });
      await waitFor('the hide request', () => logged().includes('Hiding switcher'));
      assert.doesNotMatch(logged(), /Showing switcher/);
      await keyReachesPage(2);
    },

    // Control held through two Tabs with the pages in `order`: the strip
    // shows, its selection moves from the second card to the third, and the
    // release brings the third's page to the front, takes the strip away
    // and gives the keyboard back. The desktop checks the strip while the
    // second card is selected (shown) and while the third is (placed), and
    // that the keyboard came back (keyboardBack).
    async heldSwitch(order, {shown, placed, keyboardBack} = {}) {
      let strip;
      const logged = await during(async () => {
        await keys.tab();
        await sleep(300);
        await waitFor('the list', () => new RegExp(`Showing switcher with ${order.length} tabs, selected: 1`).test(log()));
        strip = await waitFor('the placement', () => loggedStrip(log(), session.height));
        await waitFor(() => `the strip with the second card selected (${seen})`, () => stripShows(strip, order, 1));
        await shown?.(strip);
        await keys.tab();
        await waitFor('the selection', () => /Updating selection to: 2/.test(log()));
        await waitFor(() => `the strip with the third card selected (${seen})`, () => stripShows(strip, order, 2));
        await placed?.(strip);
        await keys.release();
        await front(order[2], 'held switch');
      });
      await waitFor('the hide request', () => logged().includes('Hiding switcher'));
      await waitFor('the strip to go', () => desktop.stripGone(strip));
      const window = loggedBrowserWindow(log());
      assert.ok(Math.abs(strip.x + strip.width / 2 - (window.x + window.width / 2)) <= 1, JSON.stringify({strip, window}));
      assert.equal(strip.width, order.length * 220 + (order.length - 1) * 12 + 32);
      await keyboardBack?.();
      await keyReachesPage(order[2]);
    },

    // Control+Tab in another application reaches it and posts nothing; the
    // desktop checks what it may while that application has the keyboard
    // (focused) and once Chromium has it again (back).
    async otherApplication({focused, back} = {}) {
      const probe = await startProbe();
      await focused?.(probe);
      const posts = count(/Broadcasting tab switch/g);
      await keys.tab();
      await keys.release();
      await probeGetsControlTab(probe);
      assert.equal(count(/Broadcasting tab switch/g), posts);
      probe.kill();
      await waitFor('Chromium focused again', desktop.browserFocused);
      await back?.();
    },

    // The copy shortcut puts the front tab's (page 1's) address where
    // `clipboard()` reads it.
    async copy(clipboard) {
      await keys.copy();
      const url = `${session.base}/page/1`;
      await waitFor('the copied address', () => log().includes(`Received URL to copy: ${session.base} (${url.length} characters)\n`));
      assert.equal(await waitFor('the clipboard', async () => {
        const text = await clipboard();
        return text === url && text;
      }), url);
    },

    // The leader stopped (SIGSTOP) while it holds the keyboard in a switch:
    // the keyboard comes back to Chromium by itself. When the leader goes on,
    // the switch ends, and the next one works. Says how long the keys were away.
    async leaderStopped() {
      await waitFor('Chromium focused', desktop.browserFocused);
      const pid = hostPid();
      const original = pages.frontPage();
      const shown = count(/Showing switcher with/g), hidden = count(/Hiding switcher/g);
      await keys.tab();
      await waitFor('the strip', () => count(/Showing switcher with/g) > shown);
      process.kill(pid, 'SIGSTOP');
      const stopped = Date.now();
      let back;
      try {
        back = await tapUntilAPageGets(KEY.a, 'a');
      } finally {
        process.kill(pid, 'SIGCONT');
      }
      await keys.release();
      await waitFor('the switch ended once the leader went on', () => count(/Hiding switcher/g) > hidden);
      await waitFor('another page in front', () => pages.frontPage() !== undefined && pages.frontPage() !== original);
      await keys.tab();
      await keys.release();
      await front(original, 'a switch after the stop');
      console.log(`# the keys came back ${back - stopped} ms after the leader was stopped`);
      return back - stopped;
    },

    // The leader killed mid-switch: a new one starts, clears what the old
    // one left (cleanedUp waits for that), switches, and lets Control+Tab
    // through to another application.
    async leaderKilled(cleanedUp) {
      await keys.tab();
      process.kill(hostPid(), 'SIGKILL');
      await keys.release();
      await newHost();
      await cleanedUp();
      await keys.tab();
      await keys.release();
      await front(2, 'switch after the restart');
      const probe = await startProbe();
      await keys.tab();
      await keys.release();
      await probeGetsControlTab(probe);
      probe.kill();
    },

    // The leader killed with no Vexlo to follow it (the browser finds no
    // host to start any more): what it bound goes with it at once, so
    // Control+Tab reaches Chromium (its own next tab) and the copy shortcut
    // reaches the page. Says how long the shortcuts outlived the leader.
    async leaderGone() {
      await waitFor('Chromium focused', desktop.browserFocused);
      const manifest = join(session.config, 'chromium', 'NativeMessagingHosts', 'com.vexlo.native.json');
      assert.ok(existsSync(manifest), manifest);
      renameSync(manifest, `${manifest}.off`);
      const hosts = count(/Vexlo Native Host starting/g);
      const start = pages.frontPage();
      const next = (start % pages.loaded()) + 1;
      process.kill(hostPid(), 'SIGKILL');
      const killed = Date.now();
      let reached = 0;
      while (!reached) {
        await keys.tab();
        await keys.release();
        reached = await waitFor('Chromium\'s next tab', () => pages.frontPage() === next && Date.now(), 150).catch(() => 0);
        if (!reached && Date.now() - killed > 10_000) throw new Error(`Control+Tab never reached Chromium (page ${pages.frontPage()} in front)`);
      }
      await keys.down(KEY.super, KEY.shift);
      await tapUntilAPageGets(KEY.c, 'c');
      await keys.up(KEY.shift, KEY.super);
      assert.equal(pages.keys.filter((k) => k.key.toLowerCase() === 'c').at(-1).page, next);
      assert.equal(count(/Vexlo Native Host starting/g), hosts, 'no other Vexlo started');
      console.log(`# Control+Tab reached Chromium ${reached - killed} ms after the leader was killed`);
      return reached - killed;
    },
  };
}
