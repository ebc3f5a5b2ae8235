// Switching tabs on sway and on KDE Plasma (KWin 6), one after the other in
// one run (inside the Debian 13 root; bench/switch_side_by_side.sh runs it
// beside the X11 figures), p50 and p99:
// - a key press through the compositor (sway's binding, KGlobalAccel) to
//   {"action": "cycle_next"} on the owner's stdout: a host started here with
//   pipes, as a browser starts it, and a window of a supported browser in
//   front (a small Wayland client installed under an Opera path, which the
//   identity table knows);
// - Chromium with 20 tabs and the extension: from the Tab press (the
//   "com.vexlo.ctrlTab" signal on the bus) to the strip on screen, and from
//   Control's release to the chosen page visible, quick and held. On sway
//   the strip's pixels are read back with grim; KWin's virtual output
//   without a GPU gives no screenshot, so there the figure ends when KWin
//   has mapped the strip and placed it (our script's "panelPlaced" call on
//   the bus), before the frame that shows it.
//
//   node bench/wayland_switch.mjs [switches] [sway|kde ...]
import {spawn} from 'node:child_process';
import {copyFileSync, mkdirSync, mkdtempSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {fileURLToPath} from 'node:url';

import {loggedStrip, run, sleep, waitFor} from '../tests/extension/chromium-session.mjs';
import * as kde from '../tests/wayland/kde-session.mjs';
import {KEY, findWindow, missingParts, startSway, startSwaySession} from '../tests/wayland/sway-session.mjs';

const root = fileURLToPath(new URL('../', import.meta.url));
const env = {
  ...process.env,
  VEXLO_BINARY: process.env.VEXLO_BINARY || `${root}build/native-host/vexlo`,
  ENABLE_BROWSER: process.env.ENABLE_BROWSER || `${root}build/tests/config/enable_browser`,
  TYPIST: process.env.TYPIST || `${root}build/tests/wayland/wayland_typist`,
  KEYPROBE: process.env.KEYPROBE || `${root}build/tests/wayland/wayland_keyprobe`,
};
const switches = Number(process.argv[2] || 30);
const TABS = 20;
const compositors = {
  sway: {
    missing: missingParts,
    bare: startSway,
    full: startSwaySession,
    focused: async (session, pid) => findWindow(await session.tree(), (n) => n.pid === pid && n.focused),
    // The strip's pixels at its left end, read back with grim.
    stripWatch: async (session, strip) => {
      const pixel = async (x, y) => {
        const {stdout} = await run('grim', ['-g', `${x},${y} 1x1`, '-t', 'ppm', '-'], {env: session.env, encoding: 'buffer'});
        return [...stdout.subarray(stdout.length - 3)];
      };
      const probe = [strip.x + 8, Math.round(strip.y + strip.height / 2)];
      const onScreen = (c, page) => c.every((v, i) => v < page[i] - 20 || v < 40);
      const reads = [];
      return {
        reads,
        label: 'one grim read of a pixel (the resolution of the strip figure)',
        appears: async () => {
          const page = await pixel(...probe);
          for (;;) {
            const started = now();
            const c = await pixel(...probe);
            reads.push(now() - started);
            if (onScreen(c, page)) return started;
          }
        },
      };
    },
  },
  kde: {
    missing: kde.missingParts,
    bare: kde.startKWin,
    full: kde.startKWinSession,
    focused: async (session, pid) => (await session.activeWindow())?.pid === pid,
    // KWin has mapped the strip and placed it: our script says so on the bus.
    stripWatch: async (session) => {
      const placed = [];
      const monitor = spawn('dbus-monitor', ['--address', session.busAddress, '--profile', "type='method_call',interface='com.vexlo.KWinScript',member='panelPlaced'"], {stdio: ['ignore', 'pipe', 'ignore']});
      session.processes.children.push(monitor);
      monitor.stdout.on('data', (chunk) => {
        for (const line of String(chunk).split('\n')) {
          const fields = line.split('\t');
          if (fields[0] === 'mc' && fields[7] === 'panelPlaced') placed.push(Number(fields[1]) * 1000);
        }
      });
      return {
        appears: async () => {
          const before = placed.length;
          await waitFor('the strip placed', () => placed.length > before);
          return placed[before];
        },
      };
    },
  },
};
const chosen = process.argv.slice(3).length ? process.argv.slice(3) : Object.keys(compositors);
for (const name of chosen) {
  const missing = compositors[name]?.missing(env) ?? [`a compositor called ${name}`];
  if (missing.length) {
    console.error(`${name}: missing: ${missing.join(', ')}`);
    process.exit(1);
  }
}

const now = () => performance.timeOrigin + performance.now();
function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
let current = '';
const report = (name, values) =>
  console.log(`${current}: ${name}, n=${values.length}: p50 ${percentile(values, 50).toFixed(2)} ms, ` +
    `p99 ${percentile(values, 99).toFixed(2)} ms, min ${Math.min(...values).toFixed(2)} ms, max ${Math.max(...values).toFixed(2)} ms`);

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

// 1. Key press to cycle_next on the owner's stdout.
async function keyToCycle(session, compositor) {
  const folder = mkdtempSync(join(tmpdir(), 'vexlo-bench-'));
  mkdirSync(join(folder, 'opera'));
  const opera = join(folder, 'opera', 'opera');
  copyFileSync(env.KEYPROBE, opera);
  mkdirSync(join(folder, 'home'));
  const browser = spawn(opera, [], {env: {...session.env, QT_QPA_PLATFORM: 'wayland'}, stdio: ['ignore', 'pipe', 'ignore']});
  session.processes.children.push(browser);
  await waitFor('the browser window focused', () => compositor.focused(session, browser.pid));
  const host = spawn(env.VEXLO_BINARY, ['chrome-extension://hnmnggmoibpopehdkjaajimboklgidha/'], {
    env: {...session.env, HOME: join(folder, 'home')}, stdio: ['pipe', 'pipe', 'ignore']});
  session.processes.children.push(host);
  const next = frameReader(host.stdout);
  host.stdin.write(frame({action: 'register', version: '1.0.0', bundleId: 'com.operasoftware.Opera'}));
  for (;;) if ((await next()).message.action === 'registered') break;
  const samples = [];
  for (let i = 0; i < switches * 2; i++) {
    await session.keys.down(KEY.ctrl);
    // The typist paces its keys (KWin loses key events sent back to back):
    // the Tab goes out at once only after a pause.
    await sleep(50);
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

for (const name of chosen) {
  current = name;
  const compositor = compositors[name];
  // The host alone first, in a session of its own.
  {
    const bare = await compositor.bare({env});
    try {
      report('key press to cycle_next on the owner\'s stdout', await keyToCycle(bare, compositor));
    } finally {
      await bare.stop();
    }
  }
  await switchInChromium(compositor);
}

async function switchInChromium(compositor) {
  const session = await compositor.full({pageCount: TABS, env});
  const {keys, pages, log} = session;
  try {
    const monitor = spawn('dbus-monitor', ['--address', session.busAddress, '--profile', "type='signal',interface='com.vexlo.Events'"], {stdio: ['ignore', 'pipe', 'ignore']});
    const bus = [];
    let rest = '';
    monitor.stdout.on('data', (chunk) => {
      const lines = (rest + chunk).split('\n');
      rest = lines.pop();
      for (const line of lines) {
        const fields = line.split('\t');
        if (fields[0] === 'sig' && fields[7] === 'Notification') bus.push(Number(fields[1]) * 1000);
      }
    });
    session.processes.children.push(monitor);
    const newlyVisible = (before, events) => {
      const front = pages.frontPage();
      return front !== undefined && front !== before && pages.events.slice(events).find((e) => e.page === front && e.state === 'visible');
    };
    const releaseToVisible = async () => {
      const signals = bus.length;
      const events = pages.events.length;
      const before = pages.frontPage();
      await keys.release();
      await waitFor('the release on the bus', () => bus.length > signals);
      const shown = await waitFor('a page to come to the front', () => newlyVisible(before, events));
      return shown.at - bus[signals];
    };
    // Warm-up: where the strip goes, and what the page shows there without it.
    await keys.tab();
    await waitFor('the list', () => log().includes('Showing switcher with'));
    const strip = await waitFor('the placement', () => loggedStrip(log(), session.height));
    await keys.release();
    await sleep(500);
    const watch = await compositor.stripWatch(session, strip);
    const toStrip = [];
    const quick = [];
    const held = [];
    for (let i = 0; i < switches; i++) {
      await keys.tab();
      quick.push(await releaseToVisible());
      const signals = bus.length;
      await keys.tab();
      const appeared = await watch.appears();
      await waitFor('the press on the bus', () => bus.length > signals);
      toStrip.push(appeared - bus[signals]);
      await keys.tab();
      held.push(await releaseToVisible());
      await sleep(300);
    }
    report(`held, Tab pressed to strip on screen (${TABS} tabs)`, toStrip);
    report('quick switch, release to tab visible', quick);
    report('held switch, release to tab visible', held);
    if (watch.reads) report(watch.label, watch.reads);
    monitor.kill();
  } finally {
    await session.stop();
  }
}
