// A GNOME session for the Wayland tests and benchmarks: headless GNOME Shell
// (mutter's virtual monitor, software rendering) on a private session bus
// and a private system bus, with Vexlo's Shell extension installed in the
// session's home and enabled before the Shell starts; keys through a
// remote-desktop session of mutter, the screen through the Shell's
// screenshot interface, the Shell's state through Eval (the Shell runs in
// unsafe mode for that). Runs inside the Debian 13 root.
import {cpSync, mkdirSync, readdirSync} from 'node:fs';
import {readFile} from 'node:fs/promises';
import {join} from 'node:path';
import {fileURLToPath} from 'node:url';

import {privateBus, run, waitFor} from '../extension/chromium-session.mjs';
import {missingParts as sessionMissing, newSession} from './compositor-session.mjs';
import {readPpm, startChromium, typist} from './sway-session.mjs';

export {KEY} from './sway-session.mjs';
export const EXTENSION_UUID = 'vexlo@vexlo.com';
const SHELL_EXTENSION_DIR = fileURLToPath(new URL('../../gnome-shell-extension/', import.meta.url));

export const missingParts = (env = process.env) => sessionMissing(env, ['GNOME_REMOTE', 'KEYPROBE'], ['/usr/bin/gnome-shell', '/usr/bin/gsettings']);

// Headless GNOME Shell with the extension enabled, and the remote hands: no browser.
export async function startGnome(options = {}) {
  const env0 = options.env || process.env;
  const session = newSession({compositor: 'gnome-shell', prefix: 'vexlo-gnome-'});
  const {processes, folder, home, config, runtime} = session;
  return session.settingUp(async () => {
    // The Shell leaves at once without a system bus; nothing on it needs to answer.
    const systemBus = await privateBus(processes);
    const busAddress = await privateBus(processes, {withServices: true});
    const [width, height] = (options.screen || '1280x800').split('x').map(Number);
    const base = {
      PATH: env0.PATH, HOME: home, XDG_CONFIG_HOME: config, XDG_RUNTIME_DIR: runtime, LANG: 'C.UTF-8',
      DBUS_SESSION_BUS_ADDRESS: busAddress, DBUS_SYSTEM_BUS_ADDRESS: systemBus,
    };
    // Services the bus starts (dconf, which keeps the settings) live in this session's home.
    await run('dbus-update-activation-environment', ['HOME', 'XDG_CONFIG_HOME', 'XDG_RUNTIME_DIR'], {env: base});
    // Installed and enabled as after the setup window's button and a log-in.
    const extensions = join(home, '.local/share/gnome-shell/extensions');
    mkdirSync(extensions, {recursive: true});
    cpSync(SHELL_EXTENSION_DIR, join(extensions, EXTENSION_UUID), {recursive: true});
    await run('gsettings', ['set', 'org.gnome.shell', 'enabled-extensions', `['${EXTENSION_UUID}']`], {env: base});
    // No animations: what a test sees is the end state.
    await run('gsettings', ['set', 'org.gnome.desktop.interface', 'enable-animations', 'false'], {env: base});
    const shell = processes.start('gnome-shell', ['--headless', '--wayland', '--no-x11', '--unsafe-mode', '--virtual-monitor', `${width}x${height}`], {
      env: {...base, XDG_SESSION_TYPE: 'wayland'},
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    session.keepLog(shell.stdout, shell.stderr);
    // The Shell's resident memory in KiB.
    session.shellMemory = async () => Number((await readFile(`/proc/${shell.pid}/status`, 'utf8')).match(/^VmRSS:\s*(\d+)/m)[1]);
    const display = await waitFor('the Shell\'s Wayland socket', () => readdirSync(runtime).find((name) => /^wayland-\d+$/.test(name)), 60_000);
    const env = {...base, WAYLAND_DISPLAY: display, XDG_SESSION_TYPE: 'wayland', XDG_CURRENT_DESKTOP: 'GNOME'};
    Object.assign(session, {busAddress, env, width, height});
    session.keys = typist(processes, env, env0.GNOME_REMOTE);
    session.eval = async (js) => {
      const line = await session.keys.request(`eval ${js.replace(/\n/g, ' ')}`);
      if (!line.startsWith('ok ')) throw new Error(`Eval ${js}: ${line}`);
      const value = line.slice(3);
      return value === '' ? undefined : JSON.parse(value);
    };
    await waitFor('the Shell to answer', () => session.eval('1').then(() => true, () => false), 60_000);
    const extension = `Main.extensionManager.lookup('${EXTENSION_UUID}')`;
    let state;
    await waitFor(() => `Vexlo's extension enabled (state, error: ${state})`, async () => {
      state = await session.eval(`JSON.stringify([${extension}?.state, String(${extension}?.error)])`);
      return JSON.parse(state)[0] === 1;
    }, 30_000);
    await waitFor('the Shell started up', () => session.eval('!Main.layoutManager._startingUp'), 30_000);
    // The seat gets its keyboard with the first key (F24, which nothing
    // uses); clients that come later see it from the start.
    await session.keys.tap(194);
    // The Shell opens the overview at start, as after a log-in; windows get
    // the keyboard once it is gone.
    await waitFor('the overview closed', () => session.eval('Main.overview.hide(), !Main.overview.visible && Main.modalCount === 0'), 30_000);
    const shot = join(folder, 'screen.ppm');
    session.screen = async (area) => {
      const line = await session.keys.request(`shot ${shot}${area ? ' ' + area.join(' ') : ''}`);
      if (line !== 'ok') throw new Error(`screenshot: ${line}`);
      return readPpm(await readFile(shot));
    };
    // The process whose window has the keyboard focus (0: none).
    session.focusedPid = () => session.eval('global.display.focus_window?.get_pid() ?? 0');
    // What the clipboard holds now (null: nothing): each call asks the Shell
    // anew, so that a caller waiting for a text sees it once it is set.
    session.clipboard = async () => {
      await session.eval('global.__vexloClipboard = null, imports.gi.St.Clipboard.get_default().get_text(imports.gi.St.ClipboardType.CLIPBOARD, '
        + '(c, text) => { global.__vexloClipboard = JSON.stringify(text ?? null); })');
      return JSON.parse(await waitFor('the clipboard\'s answer', () => session.eval('global.__vexloClipboard')));
    };
  });
}

// GNOME, and Chromium with the pages 1..pageCount open, visited in order, the
// extension registered with vexlo.
export async function startGnomeSession(options = {}) {
  const session = await startGnome(options);
  // As a user's click would: a window mapped without a user's action does
  // not always get the focus, and the pages are visited in a focused window.
  const windowShown = () => waitFor('Chromium focused', async () => {
    if ((await session.focusedPid()) === session.browser.pid) return true;
    await session.eval(`global.display.list_all_windows().find((w) => w.get_pid() === ${session.browser.pid})?.activate(global.get_current_time())`);
    return false;
  });
  return session.settingUp(() => startChromium(session, {...options, windowShown}));
}
