// The installed /usr/bin/vexlo, started as a user starts it from the menu,
// under headless sway without XWayland: its setup window opens as a native
// Wayland window (Qt's Wayland plugin came with the package's dependencies)
// and its log names the session it found. Runs in a copy of a test root where
// the package was just installed (installed.sh).
import assert from 'node:assert/strict';
import {existsSync, readFileSync} from 'node:fs';
import {join} from 'node:path';
import test from 'node:test';

import {waitFor} from '../extension/chromium-session.mjs';
import {findWindow, startSway} from '../wayland/sway-session.mjs';

test('the installed vexlo opens its setup window on sway and logs the session', async () => {
  const session = await startSway();
  try {
    const vexlo = session.processes.start('/usr/bin/vexlo', [], {env: session.env, stdio: ['ignore', 'ignore', 'pipe']});
    let said = '';
    vexlo.stderr.on('data', (chunk) => (said = (said + chunk).slice(-3000)));
    const logFile = join(session.home, 'vexlo_debug.log');
    const log = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : '');
    const window = await waitFor(() => `the setup window; vexlo said:\n${said}`, async () => {
      if (vexlo.exitCode !== null) throw new Error(`vexlo ended with ${vexlo.exitCode} before its window showed:\n${said}`);
      return findWindow(await session.tree(), (node) => node.app_id === 'vexlo' && node.name === 'Vexlo');
    }, 30000);
    assert.equal(window.shell, 'xdg_shell');
    assert.match(log(), /Desktop session: Wayland \(sway\), /);
  } finally {
    await session.stop();
  }
});
