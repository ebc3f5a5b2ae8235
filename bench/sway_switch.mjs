// Switching tabs on sway (run inside the Debian 13 root), p50 and p99: see
// bench/wayland-switch.mjs for what is measured. The screen is read with grim.
//
//   node bench/sway_switch.mjs [switches]
import {run} from '../tests/extension/chromium-session.mjs';
import {findWindow, missingParts, startSway, startSwaySession} from '../tests/wayland/sway-session.mjs';
import {benchmarkSwitching} from './wayland-switch.mjs';

await benchmarkSwitching({
  name: 'sway',
  missingParts,
  start: startSway,
  startWithChromium: startSwaySession,
  focused: async (session, pid) => findWindow(await session.tree(), (n) => n.pid === pid && n.focused),
  pixel: async (session, x, y) => {
    const {stdout} = await run('grim', ['-g', `${x},${y} 1x1`, '-t', 'ppm', '-'], {env: session.env, encoding: 'buffer'});
    return [...stdout.subarray(stdout.length - 3)];
  },
}, Number(process.argv[2] || 30));
