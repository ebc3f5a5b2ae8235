// Switching tabs on GNOME (run inside the Debian 13 root), p50 and p99: see
// bench/wayland-switch.mjs for what is measured. The screen is read through
// the Shell's screenshot interface; bench/switch_x11_and_gnome.sh runs this
// beside the X11 figures.
//
//   node bench/gnome_switch.mjs [switches]
import {missingParts, startGnome, startGnomeSession} from '../tests/wayland/gnome-session.mjs';
import {benchmarkSwitching} from './wayland-switch.mjs';

await benchmarkSwitching({
  name: 'GNOME',
  missingParts,
  start: startGnome,
  startWithChromium: startGnomeSession,
  focused: async (session, pid) => (await session.focusedPid()) === pid,
  pixel: async (session, x, y) => (await session.screen([x, y, 1, 1])).pixel(0, 0),
}, Number(process.argv[2] || 30));
