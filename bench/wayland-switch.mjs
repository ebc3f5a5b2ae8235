// Switching tabs on a Wayland desktop, p50 and p99 (bench/sway_switch.mjs,
// bench/gnome_switch.mjs and bench/kde_switch.mjs name the desktop; run
// inside the Debian 13 root; bench/switch_side_by_side.sh runs them all
// beside the X11 figures):
// - a key press to {"action": "cycle_next"} on the owner's stdout: a host
//   started here with pipes, as a browser starts it, and a window of a
//   supported browser in front (a small Wayland client installed under an
//   Opera path, which the identity table knows);
// - Chromium with 20 tabs and the extension: from the Tab press (the
//   "com.vexlo.ctrlTab" signal on the bus) to the strip's pixels read back
//   from the screen, and from Control's release to the chosen page visible,
//   quick and held: from the release's signal on the bus (as the X11
//   benchmark measures it) and from the moment the key went up.
import {spawn} from 'node:child_process';
import {copyFileSync, mkdirSync, mkdtempSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {fileURLToPath} from 'node:url';

import {loggedStrip, sleep, waitFor} from '../tests/extension/chromium-session.mjs';
import {KEY} from '../tests/wayland/sway-session.mjs';
import {notifications, percentile} from './measure.mjs';

const root = fileURLToPath(new URL('../', import.meta.url));
export const benchEnv = {
  ...process.env,
  VEXLO_BINARY: process.env.VEXLO_BINARY || `${root}build/native-host/vexlo`,
  ENABLE_BROWSER: process.env.ENABLE_BROWSER || `${root}build/tests/config/enable_browser`,
  TYPIST: process.env.TYPIST || `${root}build/tests/wayland/wayland_typist`,
  GNOME_REMOTE: process.env.GNOME_REMOTE || `${root}build/tests/wayland/gnome_remote`,
  KEYPROBE: process.env.KEYPROBE || `${root}build/tests/wayland/wayland_keyprobe`,
};
const TABS = 20;

const now = () => performance.timeOrigin + performance.now();
// Frames a host writes: 4-byte length (this machine's order) and JSON.
function frameReader(stream) {
  let buffer = Buffer.alloc(0);
  const waiting = [];
  const frames = [];
  stream.on('data', (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    while (buffer.length >= 4 && buffer.length >= 4 + buffer.readUInt32LE(0)) {
      const length = buffer.readUInt32LE(0);
      frames.push({at: now(), message: JSON.parse(buffer.toString('utf8', 4, 4 + length))});
      buffer = buffer.subarray(4 + length);
      while (waiting.length && frames.length) waiting.shift()(frames.shift());
    }
  });
  return () => new Promise((resolve) => (frames.length ? resolve(frames.shift()) : waiting.push(resolve)));
}
const frame = (message) => {
  const body = Buffer.from(JSON.stringify(message));
  const header = Buffer.alloc(4);
  header.writeUInt32LE(body.length);
  return Buffer.concat([header, body]);
};

// The strip's pixels at its left end, read back from the screen until they
// turn dark: the moment of the read that saw it.
function pixelWatch(desktop, session, strip) {
  const probe = [strip.x + 8, Math.round(strip.y + strip.height / 2)];
  // The translucent strip over a page in one of its bright colours: dark.
  const onScreen = (c, page) => Math.max(...c) < 100 && Math.max(...page) > 150;
  const reads = [];
  let page;
  return {
    reads,
    label: 'one read of a pixel from the screen (the resolution of the strip figure)',
    before: async () => (page = await desktop.pixel(session, ...probe)),
    appears: async () => {
      const end = now() + 3000;
      for (;;) {
        const started = now();
        const c = await desktop.pixel(session, ...probe);
        reads.push(now() - started);
        if (onScreen(c, page)) return started;
        if (now() > end) throw new Error(`no strip at ${probe} (${c} over the page's ${page})`);
      }
    },
  };
}

// desktop: {
//   name, missingParts(env),
//   start(options) -> a session without a browser, startWithChromium(options),
//   focused(session, pid) -> whether that process's window has the focus,
//   keyPaceMs: the pause the typist keeps between two key events, if any,
//   pixel(session, x, y) -> [r, g, b] read from the screen, or
//   stripWatch(desktop, session, strip) -> {before(), appears() -> the
//     moment the strip showed} where the screen cannot be read,
// }
export async function benchmarkSwitching(desktop, switches) {
  const env = benchEnv;
  const missing = desktop.missingParts(env);
  if (missing.length) {
    console.error(`missing: ${missing.join(', ')}`);
    process.exit(1);
  }
  const report = (name, values) =>
    console.log(`${desktop.name}: ${name}, n=${values.length}: p50 ${percentile(values, 50).toFixed(2)} ms, ` +
      `p99 ${percentile(values, 99).toFixed(2)} ms, min ${Math.min(...values).toFixed(2)} ms, max ${Math.max(...values).toFixed(2)} ms`);

  // 1. Key press to cycle_next on the owner's stdout.
  async function keyToCycle(session) {
    const folder = mkdtempSync(join(tmpdir(), 'vexlo-bench-'));
    mkdirSync(join(folder, 'opera'));
    const opera = join(folder, 'opera', 'opera');
    copyFileSync(env.KEYPROBE, opera);
    mkdirSync(join(folder, 'home'));
    const browser = spawn(opera, [], {env: {...session.env, QT_QPA_PLATFORM: 'wayland'}, stdio: ['ignore', 'pipe', 'ignore']});
    session.processes.children.push(browser);
    await waitFor('the browser window focused', () => desktop.focused(session, browser.pid));
    const host = spawn(env.VEXLO_BINARY, ['chrome-extension://hnmnggmoibpopehdkjaajimboklgidha/'], {
      env: {...session.env, HOME: join(folder, 'home')}, stdio: ['pipe', 'pipe', 'ignore']});
    session.processes.children.push(host);
    const next = frameReader(host.stdout);
    host.stdin.write(frame({action: 'register', version: '1.0.0', bundleId: 'com.operasoftware.Opera'}));
    for (;;) if ((await next()).message.action === 'registered') break;
    const samples = [];
    for (let i = 0; i < switches * 2; i++) {
      await session.keys.down(KEY.ctrl);
      // A typist that paces its keys (KWin's fake input) sends the Tab at
      // once after this pause: the figure starts when it goes.
      if (desktop.keyPaceMs) await sleep(desktop.keyPaceMs);
      const pressed = now();
      await session.keys.tap(KEY.tab);
      let got;
      do got = await next(); while (got.message.action !== 'cycle_next');
      samples.push(got.at - pressed);
      await session.keys.up(KEY.ctrl);
      do got = await next(); while (got.message.action !== 'end_switch');
    }
    host.kill();
    browser.kill();
    return samples;
  }

  // The host alone first, in a session of its own.
  {
    const bare = await desktop.start({env});
    try {
      report('key press to cycle_next on the owner\'s stdout', await keyToCycle(bare));
    } finally {
      await bare.stop();
    }
  }

  const session = await desktop.startWithChromium({pageCount: TABS, env});
  const {keys, pages, log} = session;
  try {
    const {events: bus, first, monitor} = notifications(session.busAddress);
    session.processes.children.push(monitor);
    const newlyVisible = (before, events) => {
      const front = pages.frontPage();
      return front !== undefined && front !== before && pages.events.slice(events).find((e) => e.page === front && e.state === 'visible');
    };
    // From the release's signal, and from the key going up.
    const releaseToVisible = async () => {
      const signals = bus.length;
      const events = pages.events.length;
      const before = pages.frontPage();
      const released = now();
      await keys.release();
      const signal = await waitFor('the release on the bus', () => first('com.vexlo.ctrlRelease', signals));
      const shown = await waitFor('a page to come to the front', () => newlyVisible(before, events));
      return [shown.at - signal.at, shown.at - released];
    };
    // Warm-up: where the strip goes, and what the page shows there without it.
    await keys.tab();
    await waitFor('the list', () => log().includes('Showing switcher with'));
    const strip = await waitFor('the placement', () => loggedStrip(log(), session.height));
    await keys.release();
    await sleep(500);
    const watch = (desktop.stripWatch || pixelWatch)(desktop, session, strip);
    const toStrip = [];
    const quick = [];
    const held = [];
    const quickKey = [];
    const heldKey = [];
    for (let i = 0; i < switches; i++) {
      await keys.tab();
      const [quickSignal, quickFromKey] = await releaseToVisible();
      quick.push(quickSignal);
      quickKey.push(quickFromKey);
      await watch.before?.();
      const signals = bus.length;
      await keys.tab();
      const appeared = await watch.appears();
      const press = await waitFor('the press on the bus', () => first('com.vexlo.ctrlTab', signals));
      toStrip.push(appeared - press.at);
      await keys.tab();
      const [heldSignal, heldFromKey] = await releaseToVisible();
      held.push(heldSignal);
      heldKey.push(heldFromKey);
      await sleep(300);
    }
    report(`held, Tab pressed to strip on screen (${TABS} tabs)`, toStrip);
    report('quick switch, release to tab visible', quick);
    report('held switch, release to tab visible', held);
    report('quick switch, Control going up to tab visible', quickKey);
    report('held switch, Control going up to tab visible', heldKey);
    if (watch.reads) report(watch.label, watch.reads);
    monitor.kill();
  } finally {
    await session.stop();
  }
}
