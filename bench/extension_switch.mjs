// Switching tabs in Debian's Chromium through the extension and vexlo, with
// 20 tabs open and the real keys typed by xdotool, p50 and p99 over 50
// quick switches and 50 held ones:
// - held: from the Tab press (the "com.vexlo.ctrlTab" signal the keyboard
//   hook posts on the bus, as dbus-monitor timestamps it) to the strip's
//   pixels on the screen; and its second part, from the hook's show request
//   ("com.vexlo.requestShowUI", posted once Control was held 0.15 s) on;
// - from Control's release (the "com.vexlo.ctrlRelease" signal) to the
//   chosen page reporting itself visible, quick and held (the list shown
//   with its thumbnails, one more Tab, release).
// Beside them, the browser's own part: a tab brought to the front through
// the debugging port, from the request to the page reporting itself visible.
//
//   node bench/extension_switch.mjs [switches]
// Uses build/native-host/vexlo and build/tests/config/enable_browser unless
// VEXLO_BINARY and ENABLE_BROWSER name others.
import {fileURLToPath} from 'node:url';

import {loggedStrip, missingParts, sleep, startChromiumSession, stripOnScreen, waitFor} from '../tests/extension/chromium-session.mjs';
import {notifications, percentile} from './measure.mjs';

const root = fileURLToPath(new URL('../', import.meta.url));
const env = {
  ...process.env,
  VEXLO_BINARY: process.env.VEXLO_BINARY || `${root}build/native-host/vexlo`,
  ENABLE_BROWSER: process.env.ENABLE_BROWSER || `${root}build/tests/config/enable_browser`,
};
const switches = Number(process.argv[2] || 50);
const TABS = 20;

const missing = missingParts(env);
if (missing.length) {
  console.error(`missing: ${missing.join(', ')}`);
  process.exit(1);
}

const session = await startChromiumSession({pageCount: TABS, env, screen: '1920x1080'});
const bus = notifications(session.busAddress);
const {keys, pages, log, pixel} = session;

// The page that became visible after `events` reports, other than `before`.
const newlyVisible = (before, events) => {
  const front = pages.frontPage();
  return front !== undefined && front !== before && pages.events.slice(events).find((e) => e.page === front && e.state === 'visible');
};

// From the release signal to the page that became visible after it.
async function releaseToVisible() {
  const signals = bus.events.length;
  const events = pages.events.length;
  const before = pages.frontPage();
  await keys.release();
  const release = await waitFor('the release on the bus', () => bus.first('com.vexlo.ctrlRelease', signals));
  const shown = await waitFor('a page to come to the front', () => newlyVisible(before, events));
  return shown.at - release.at;
}

// The first moment (ms since the epoch) the strip's pixels are on screen,
// polled every millisecond or so.
async function stripAppears(strip, timeoutMs = 3000) {
  const end = Date.now() + timeoutMs;
  while (!stripOnScreen(pixel, strip)) {
    if (Date.now() > end) throw new Error('timed out waiting for the strip on screen');
    await sleep(1);
  }
  return performance.timeOrigin + performance.now();
}

try {
  // A first switch shows the monitor is listening, and where the strip goes.
  const events = pages.events.length;
  const before = pages.frontPage();
  await keys.tab();
  await waitFor('the list', () => log().includes('Showing switcher with'));
  const strip = await waitFor('the placement', () => loggedStrip(log(), session.screenHeight));
  await keys.release();
  await waitFor('the warm-up switch', () => newlyVisible(before, events));
  await waitFor('the monitor', () => bus.events.length >= 2);
  await waitFor('the strip to go', () => !stripOnScreen(pixel, strip));

  const results = {
    'held, Tab pressed to strip on screen': [],
    'held, show request to strip on screen': [],
    'quick switch, release to tab visible': [],
    'held switch, release to tab visible': [],
    'debugging-port activation (browser only), request to tab visible': [],
  };
  const [toStrip, requestToStrip, quick, held, browserOnly] = Object.values(results);
  for (let i = 0; i < switches; i++) {
    await keys.tab();
    quick.push(await releaseToVisible());

    const signals = bus.events.length;
    await keys.tab();
    const appeared = await stripAppears(strip);
    const press = await waitFor('the press on the bus', () => bus.first('com.vexlo.ctrlTab', signals));
    const request = await waitFor('the show request on the bus', () => bus.first('com.vexlo.requestShowUI', signals));
    toStrip.push(appeared - press.at);
    requestToStrip.push(appeared - request.at);
    await keys.tab();
    held.push(await releaseToVisible());
    await waitFor('the strip to go', () => !stripOnScreen(pixel, strip));

    const target = pages.frontPage() === 1 ? 2 : 1;
    const events = pages.events.length;
    const asked = performance.timeOrigin + performance.now();
    await session.activate(target);
    const shown = pages.events.slice(events).find((e) => e.page === target && e.state === 'visible');
    browserOnly.push(shown.at - asked);
  }
  for (const [name, values] of Object.entries(results)) {
    console.log(
      `${name}, ${TABS} tabs, n=${values.length}: ` +
        `p50 ${percentile(values, 50).toFixed(1)} ms, p99 ${percentile(values, 99).toFixed(1)} ms, ` +
        `max ${Math.max(...values).toFixed(1)} ms`,
    );
  }
} finally {
  bus.stop();
  await session.stop();
}
