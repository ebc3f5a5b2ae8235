// Chromium with the extension and three local pages on a private X server,
// Vexlo enabled for it in a temporary profile; holds Control+Tab until the
// switcher shows and writes the screen to a PNG (default: demo.png).
//
//   node scripts/demo.mjs [output.png]
// Uses build/native-host/vexlo and build/tests/config/enable_browser unless
// VEXLO_BINARY and ENABLE_BROWSER name others.
import {writeFileSync} from 'node:fs';
import {fileURLToPath} from 'node:url';

import {cropImage, encodePng} from '../tests/extension/framebuffer.mjs';
import {loggedBrowserWindow, loggedStrip, missingParts, run, sleep, startChromiumSession, stripOnScreen, waitFor} from '../tests/extension/chromium-session.mjs';

const root = fileURLToPath(new URL('../', import.meta.url));
const env = {
  ...process.env,
  VEXLO_BINARY: process.env.VEXLO_BINARY || `${root}build/native-host/vexlo`,
  ENABLE_BROWSER: process.env.ENABLE_BROWSER || `${root}build/tests/config/enable_browser`,
};
const output = process.argv[2] || 'demo.png';
const missing = missingParts(env);
if (missing.length) {
  console.error(`demo: missing ${missing.join(', ')}`);
  process.exit(1);
}

const session = await startChromiumSession({pageCount: 3, env, screen: '1280x800'});
try {
  const {keys} = session;
  // The pointer out of the picture.
  await run('xdotool', ['mousemove', '0', '0'], {env: session.env});
  await keys.tab();
  await keys.holdPastDelay();
  await waitFor('the switcher', () => session.log().includes('Showing switcher with 3 tabs'));
  await keys.tab();
  const strip = await waitFor('the placement', () => loggedStrip(session.log(), session.screenHeight));
  await waitFor('the strip on screen', () => stripOnScreen(session.pixel, strip));
  await sleep(400); // the panel fades in, the second card's selection moves
  // The browser window with the strip over it, the rest of the screen left out.
  const window = loggedBrowserWindow(session.log());
  writeFileSync(output, encodePng(cropImage(session.screenImage(), window)));
  await keys.release();
  console.log(`demo: wrote ${output}`);
} finally {
  await session.stop();
}
