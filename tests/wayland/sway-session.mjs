// A sway session for the Wayland tests and benchmarks: headless sway on a
// private session bus, Chromium as a native Wayland client with extension/
// loaded in a temporary profile and vexlo enabled for it there, a typist that
// sends real key codes through the virtual-keyboard protocol, and the screen
// read back with grim. Runs inside the Debian 13 root (scripts/wayland-root.sh).
import {mkdirSync, readdirSync, writeFileSync} from 'node:fs';
import {dirname, join} from 'node:path';

import {BUNDLE_ID, pageServer, privateBus, run, startBrowser, waitFor} from '../extension/chromium-session.mjs';
import {missingParts as sessionMissing, newSession} from './compositor-session.mjs';

// evdev key codes, as a physical keyboard sends them.
export const KEY = {ctrl: 29, shift: 42, tab: 15, super: 125, c: 46, a: 30};

export const missingParts = (env = process.env) => sessionMissing(env, ['TYPIST', 'KEYPROBE'], ['/usr/bin/sway', '/usr/bin/grim', '/usr/bin/wl-paste']);

// The typist: a virtual keyboard, fed one command per line; `binary` answers
// each "sync" (and each request) with one line.
export function typist(processes, env, binary = env.TYPIST, args = []) {
  const child = processes.start(binary, args, {env, stdio: ['pipe', 'pipe', 'inherit']});
  let pending = [];
  let text = '';
  child.stdout.on('data', (chunk) => {
    text += chunk;
    let end;
    while ((end = text.indexOf('\n')) >= 0) {
      const line = text.slice(0, end);
      text = text.slice(end + 1);
      pending.shift()?.(line);
    }
  });
  const send = (line) => child.stdin.write(line + '\n');
  // Everything sent so far has reached the compositor.
  const sync = () => new Promise((resolve) => {
    pending.push(resolve);
    send('sync');
  });
  const held = new Set();
  return {
    // A command answered with one line: the line.
    request(line) {
      return new Promise((resolve) => {
        pending.push(resolve);
        send(line);
      });
    },
    async down(...codes) {
      for (const code of codes) {
        send(`down ${code}`);
        held.add(code);
      }
      await sync();
    },
    async up(...codes) {
      for (const code of codes) {
        send(`up ${code}`);
        held.delete(code);
      }
      await sync();
    },
    async tap(code) {
      send(`tap ${code}`);
      await sync();
    },
    // Control (and Shift when reverse) held from the first Tab on.
    async tab({reverse = false} = {}) {
      const modifiers = reverse ? [KEY.ctrl, KEY.shift] : [KEY.ctrl];
      if (!modifiers.every((code) => held.has(code))) await this.down(...modifiers.filter((c) => !held.has(c)));
      await this.tap(KEY.tab);
    },
    async release() {
      await this.up(...[...held].reverse());
    },
    async copy() {
      await this.down(KEY.super, KEY.shift);
      await this.tap(KEY.c);
      await this.up(KEY.shift, KEY.super);
    },
    stop: () => child.kill(),
  };
}

// The screen as {width, height, pixel(x, y) -> [r, g, b]}.
export async function screenshot(env) {
  const {stdout} = await run('grim', ['-t', 'ppm', '-'], {env, encoding: 'buffer', maxBuffer: 64 << 20});
  return readPpm(stdout);
}

// The clipboard's text as wl-paste reads it ('' when there is none).
export async function pasted(env) {
  const {stdout} = await run('wl-paste', ['--no-newline'], {env}).catch(() => ({stdout: ''}));
  return stdout;
}

// A binary PPM as {width, height, pixel(x, y) -> [r, g, b]}.
export function readPpm(stdout) {
  // P6\n<w> <h>\n<max>\n<rgb...>
  let offset = 0;
  const fields = [];
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(stdout[offset]))) offset++;
    let start = offset;
    while (!/\s/.test(String.fromCharCode(stdout[offset]))) offset++;
    fields.push(stdout.toString('latin1', start, offset));
  }
  offset++;
  const [, width, height] = fields.map(Number);
  return {
    width,
    height,
    pixel: (x, y) => {
      const at = offset + (Math.round(y) * width + Math.round(x)) * 3;
      return [stdout[at], stdout[at + 1], stdout[at + 2]];
    },
  };
}

// Headless sway on a private session bus, with the typist: no browser.
export async function startSway(options = {}) {
  const env0 = options.env || process.env;
  const session = newSession({compositor: 'sway', prefix: 'vexlo-sway-'});
  const {processes, folder, home, config, runtime} = session;
  return session.settingUp(async () => {
    const busAddress = await privateBus(processes);
    const swayConfig = join(folder, 'sway.conf');
    const [width, height] = (options.screen || '1280x800').split('x').map(Number);
    writeFileSync(swayConfig, `output HEADLESS-1 resolution ${width}x${height}\nxwayland disable\n${options.swayConfig || ''}`);
    // Files the configuration includes, by their path from its folder.
    for (const [name, text] of Object.entries(options.swayFiles || {})) {
      mkdirSync(dirname(join(folder, name)), {recursive: true});
      writeFileSync(join(folder, name), text);
    }
    const base0 = {PATH: env0.PATH, HOME: home, XDG_CONFIG_HOME: config, XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: busAddress, LANG: 'C.UTF-8'};
    const sway = processes.start('sway', ['-c', swayConfig], {
      env: {...base0, WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman'},
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    session.keepLog(sway.stderr);
    session.compositor = sway;
    const socket = await waitFor('sway\'s IPC socket', () => readdirSync(runtime).find((name) => name.startsWith('sway-ipc.')));
    const display = await waitFor('sway\'s Wayland socket', () => readdirSync(runtime).find((name) => /^wayland-\d+$/.test(name)));
    const env = {...base0, SWAYSOCK: join(runtime, socket), WAYLAND_DISPLAY: display, XDG_SESSION_TYPE: 'wayland', XDG_CURRENT_DESKTOP: 'sway'};
    Object.assign(session, {busAddress, env, width, height});
    session.swaymsg = async (...args) => (await run('swaymsg', ['-r', ...args], {env})).stdout;
    session.tree = async () => JSON.parse(await session.swaymsg('-t', 'get_tree'));
    session.screen = () => screenshot(env);
    session.keys = typist(processes, {...env, TYPIST: env0.TYPIST});
  });
}

// Starts the whole session: sway, and Chromium with the pages 1..pageCount
// open, visited in order (the last one in front), the extension registered.
export async function startSwaySession(options = {}) {
  const session = await startSway(options);
  return session.settingUp(() => startChromium(session, options));
}

// Chromium in a running Wayland session ({processes, home, config, env,
// onStop}) with the pages 1..pageCount open, visited in order (the last one
// in front), and vexlo enabled for it: the extension has registered.
// options: pageCount, env, windowShown(session) once the window is there.
export async function startChromium(session, options = {}) {
  const env0 = options.env || process.env;
  const pageCount = options.pageCount || 3;
  const {processes, home, config, env} = session;
  const pages = pageServer();
  session.pages = pages;
  session.onStop(() => pages.server.close());
  try {
    await new Promise((resolve) => pages.server.listen(0, '127.0.0.1', resolve));
    const base = `http://127.0.0.1:${pages.server.address().port}`;
    session.base = base;

    // Enabling Chromium the way the setup window does writes the host manifest.
    await run(env0.ENABLE_BROWSER, [BUNDLE_ID, env0.VEXLO_BINARY], {env: {...env, QT_QPA_PLATFORM: 'offscreen'}});
    await startBrowser(session, {env, profile: join(config, 'chromium'), pageCount, extraArguments: ['--ozone-platform=wayland'], windowShown: options.windowShown});
    return session;
  } catch (error) {
    error.message += `\n--- vexlo log ---\n${session.log?.().slice(-4000) ?? ''}\n--- chromium ---\n${session.browserLog?.().slice(-3000) ?? ''}`;
    throw error;
  }
}

// The window of `pid` (or titled `title`) in sway's tree, with its rect.
export function findWindow(tree, match) {
  const stack = [tree];
  while (stack.length) {
    const node = stack.pop();
    if (node.pid && match(node)) return node;
    stack.push(...(node.nodes || []), ...(node.floating_nodes || []));
  }
  return undefined;
}
