// Switching tabs in Debian's Chromium through the extension and vexlo, with
// 20 tabs open: from Control's release (the "com.vexlo.ctrlRelease" signal
// on the bus, as dbus-monitor timestamps it) to the chosen page reporting
// itself visible, p50 and p99 over 50 quick switches and 50 held ones (the
// list shown with its thumbnails, one more Tab, release). Beside them, the
// browser's own part: a tab brought to the front through the debugging
// port, from the request to the page reporting itself visible.
//
//   node bench/extension_switch.mjs [switches]
// Uses build/native-host/vexlo and build/tests/config/enable_browser unless
// VEXLO_BINARY and ENABLE_BROWSER name others.
import {spawn} from 'node:child_process';
import {fileURLToPath} from 'node:url';

import {missingParts, startChromiumSession, waitFor} from '../tests/extension/chromium-session.mjs';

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

// Arrival times (ms since the epoch) of the notifications on the bus, in order.
function busTimes(busAddress) {
  const times = [];
  const monitor = spawn('dbus-monitor', ['--address', busAddress, '--profile', "type='signal',interface='com.vexlo.Events'"], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let rest = '';
  monitor.stdout.on('data', (chunk) => {
    const lines = (rest + chunk).split('\n');
    rest = lines.pop();
    for (const line of lines) {
      const fields = line.split('\t');
      if (fields[0] === 'sig' && fields[7] === 'Notification') times.push(Number(fields[1]) * 1000);
    }
  });
  return {times, stop: () => monitor.kill()};
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const session = await startChromiumSession({pageCount: TABS, env, screen: '1920x1080'});
const bus = busTimes(session.busAddress);
const {keys, pages, log} = session;
const count = (pattern) => (log().match(pattern) || []).length;

// From the release signal to the page that became visible after it.
async function releaseToVisible() {
  const signals = bus.times.length;
  const events = pages.events.length;
  const before = pages.frontPage();
  await keys.release();
  await waitFor('the release on the bus', () => bus.times.length > signals);
  const shown = await waitFor('a page to come to the front', () => {
    const front = pages.frontPage();
    return front !== undefined && front !== before && pages.events.slice(events).find((e) => e.page === front && e.state === 'visible');
  });
  return shown.at - bus.times[signals];
}

try {
  await waitFor('the monitor', async () => {
    await keys.release(); // a release outside a switch changes nothing
    return bus.times.length > 0;
  });
  const results = {quick: [], held: [], 'debugging-port activation (browser only)': []};
  for (let i = 0; i < switches; i++) {
    await keys.tab();
    results.quick.push(await releaseToVisible());

    const lists = count(/Showing switcher with/g);
    await keys.tab();
    await keys.holdPastDelay();
    await waitFor('the list', () => count(/Showing switcher with/g) > lists);
    await keys.tab();
    results.held.push(await releaseToVisible());

    const target = pages.frontPage() === 1 ? 2 : 1;
    const events = pages.events.length;
    const asked = performance.timeOrigin + performance.now();
    await session.activate(target);
    const shown = pages.events.slice(events).find((e) => e.page === target && e.state === 'visible');
    results['debugging-port activation (browser only)'].push(shown.at - asked);
  }
  for (const [name, values] of Object.entries(results)) {
    console.log(
      `${name}${name.includes('(') ? ', request' : ' switch, release'} to tab visible, ${TABS} tabs, n=${values.length}: ` +
        `p50 ${percentile(values, 50).toFixed(1)} ms, p99 ${percentile(values, 99).toFixed(1)} ms, ` +
        `max ${Math.max(...values).toFixed(1)} ms`,
    );
  }
} finally {
  bus.stop();
  await session.stop();
}
