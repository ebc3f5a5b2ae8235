// A KDE Plasma (KWin 6) session for the Wayland tests and benchmarks:
// kwin_wayland on a virtual output and a private session bus, Chromium as a
// native Wayland client with extension/ (startChromium in sway-session.mjs),
// keys through KWin's fake-input protocol, and KWin's own window list read
// by a script of the test's (KWin 6.3 on a virtual output without a GPU has
// no screenshot interface). Runs inside the Debian 13 root.
import {copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';

import {privateBus, run, waitFor} from '../extension/chromium-session.mjs';
import {missingParts as sessionMissing, newSession} from './compositor-session.mjs';
import {readPpm, startChromium, typist} from './sway-session.mjs';

export {KEY} from './sway-session.mjs';

export const missingParts = (env = process.env) => sessionMissing(env, ['TYPIST', 'KEYPROBE'], ['/usr/bin/kwin_wayland', '/usr/bin/gdbus', '/usr/bin/wl-paste']);

// kwin_wayland alone, with the typist: no browser.
export async function startKWin(options = {}) {
  const env0 = options.env || process.env;
  const session = newSession({compositor: 'kwin', prefix: 'vexlo-kwin-', logLimit: 200000});
  const {processes, folder, home, config, runtime} = session;
  const panels = join(folder, 'panels');
  mkdirSync(panels);
  session.panels = panels;
  return session.settingUp(async () => {
    const busAddress = await privateBus(processes);
    const [width, height] = (options.screen || '1280x800').split('x').map(Number);
    // The installed binary carries a file capability that a container
    // refuses to run: a copy has none.
    const kwin = join(folder, 'kwin_wayland');
    copyFileSync('/usr/bin/kwin_wayland', kwin);
    const base0 = {PATH: env0.PATH, HOME: home, XDG_CONFIG_HOME: config, XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: busAddress, LANG: 'C.UTF-8'};
    const socket = 'wayland-kde';
    const compositor = processes.start(kwin, ['--virtual', '--no-lockscreen', '--width', String(width), '--height', String(height), '--socket', socket], {
      // The typist's fake input needs no permission then.
      env: {...base0, KWIN_WAYLAND_NO_PERMISSION_CHECKS: '1', QT_LOGGING_RULES: 'kwin_scripting.debug=true'},
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    session.keepLog(compositor.stderr);
    session.compositor = compositor;
    await waitFor('KWin\'s Wayland socket', () => readdirSync(runtime).includes(socket));
    const env = {...base0, WAYLAND_DISPLAY: socket, XDG_SESSION_TYPE: 'wayland', XDG_CURRENT_DESKTOP: 'KDE', KDE_SESSION_VERSION: '6',
      VEXLO_TEST_PANEL_DUMP: panels};
    Object.assign(session, {busAddress, env, width, height});
    const gdbus = (...args) => run('gdbus', ['call', '--session', ...args], {env});
    await waitFor('KGlobalAccel on the bus', async () =>
      (await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
        'org.freedesktop.DBus.NameHasOwner', 'org.kde.kglobalaccel').catch(() => ({stdout: ''}))).stdout.includes('true'));
    session.gdbus = gdbus;
    session.scripting = (method, ...args) =>
      gdbus('--dest', 'org.kde.KWin', '--object-path', '/Scripting', '--method', `org.kde.kwin.Scripting.${method}`, ...args);
    // KWin's window list, each window's frame, class, caption, process,
    // keep-above and taskbar state, and which one is active.
    let listings = 0;
    session.windows = async () => {
      const marker = `vexlo-windows-${++listings}`;
      const file = join(folder, `${marker}.js`);
      writeFileSync(file, `print(${JSON.stringify(marker)} + " " + JSON.stringify(workspace.windowList().map((w) => ({
        caption: w.caption, class: w.resourceClass, pid: w.pid, x: w.frameGeometry.x, y: w.frameGeometry.y,
        width: w.frameGeometry.width, height: w.frameGeometry.height, keepAbove: w.keepAbove,
        skipTaskbar: w.skipTaskbar, active: w.active}))));`);
      await session.scripting('loadScript', file, marker);
      await session.scripting('start');
      const line = await waitFor('the window list', () => session.compositorLog().split('\n').find((l) => l.includes(`${marker} `)));
      await session.scripting('unloadScript', marker);
      return JSON.parse(line.slice(line.indexOf(`${marker} `) + marker.length + 1));
    };
    session.activeWindow = async () => (await session.windows()).find((w) => w.active);
    session.browserActive = () =>
      waitFor('Chromium\'s window active', async () => (await session.activeWindow())?.pid === session.browser.pid, 30_000);
    // Vexlo's panels as it rendered them last, by title ("Vexlo switcher").
    session.panel = (title) => {
      const file = join(panels, `${title}.ppm`);
      return existsSync(file) ? readPpm(readFileSync(file)) : undefined;
    };
    session.keys = typist(processes, {...env, TYPIST: env0.TYPIST});
  });
}

// KWin with Chromium and the pages 1..pageCount (see startChromium); the
// pictures of the pages are taken only while the browser's window is active.
export async function startKWinSession(options = {}) {
  const session = await startKWin(options);
  return session.settingUp(() => startChromium(session, {...options, windowShown: session.browserActive}));
}
