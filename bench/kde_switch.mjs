// Switching tabs on KDE Plasma (KWin 6, run inside the Debian 13 root), p50
// and p99: see bench/wayland-switch.mjs for what is measured. KWin's virtual
// output without a GPU gives no screenshot, so here the strip figure ends
// when KWin has mapped the strip and placed it (our script's "panelPlaced"
// call on the bus), before the frame that shows it.
//
//   node bench/kde_switch.mjs [switches]
import {spawn} from 'node:child_process';

import {waitFor} from '../tests/extension/chromium-session.mjs';
import {missingParts, startKWin, startKWinSession} from '../tests/wayland/kde-session.mjs';
import {benchmarkSwitching} from './wayland-switch.mjs';

await benchmarkSwitching({
  name: 'KDE Plasma',
  missingParts,
  start: startKWin,
  startWithChromium: startKWinSession,
  focused: async (session, pid) => (await session.activeWindow())?.pid === pid,
  // The typist's pause between key events on KWin (FAKE_INPUT_PACE_MS), and some.
  keyPaceMs: 40,
  stripWatch: (desktop, session) => {
    const placed = [];
    const monitor = spawn('dbus-monitor', ['--address', session.busAddress, '--profile', "type='method_call',interface='com.vexlo.KWinScript',member='panelPlaced'"], {stdio: ['ignore', 'pipe', 'ignore']});
    session.processes.children.push(monitor);
    monitor.stdout.on('data', (chunk) => {
      for (const line of String(chunk).split('\n')) {
        const fields = line.split('\t');
        if (fields[0] === 'mc' && fields[7] === 'panelPlaced') placed.push(Number(fields[1]) * 1000);
      }
    });
    let before = 0;
    return {
      before: () => (before = placed.length),
      appears: async () => {
        await waitFor('the strip placed', () => placed.length > before);
        return placed[before];
      },
    };
  },
}, Number(process.argv[2] || 30));
