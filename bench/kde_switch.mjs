// Switching tabs on KDE Plasma (KWin 6, run inside the Debian 13 root), p50
// and p99: see bench/wayland-switch.mjs for what is measured. KWin's virtual
// output without a GPU gives no screenshot, so here the strip figure ends
// when KWin has mapped the strip and placed it (our script's "panelPlaced"
// call on the bus), before the frame that shows it.
//
//   node bench/kde_switch.mjs [switches]
import {waitFor} from '../tests/extension/chromium-session.mjs';
import {missingParts, startKWin, startKWinSession} from '../tests/wayland/kde-session.mjs';
import {busTimes} from './measure.mjs';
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
    // KWin has mapped and placed the strip: our script says so on the bus.
    const {times: placed, monitor} = busTimes(session.busAddress, {
      rule: "type='method_call',interface='com.vexlo.KWinScript',member='panelPlaced'", kind: 'mc', member: 'panelPlaced'});
    session.processes.children.push(monitor);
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
