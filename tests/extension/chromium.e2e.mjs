// Debian's Chromium with extension/ loaded, on a private X server (Xvfb +
// openbox) and a private session bus, starting the real vexlo through the
// manifest that enabling the browser wrote. Three tabs on a loopback server
// report their visibility, so the test sees which tab is in front.
//
// The key presses come from one of two drivers: "bus" (the default) posts
// the notifications that the keyboard-hook leader would post;
// VEXLO_E2E_KEYS=xdotool types the real keys, for a build with the hook.
//
// Needs VEXLO_BINARY and ENABLE_BROWSER (set by ctest).
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn, execFile} from 'node:child_process';
import {createServer} from 'node:http';
import {existsSync, mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {promisify} from 'node:util';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const EXTENSION_DIR = fileURLToPath(new URL('../../extension/', import.meta.url));
const BUNDLE_ID = 'org.chromium.Chromium';

async function waitFor(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    await sleep(50);
  }
}

function chromiumBinary() {
  // The Debian wrapper script execs this binary; starting it directly keeps
  // the wrapper's own flags out of the way.
  return ['/usr/lib/chromium/chromium', '/usr/bin/chromium'].find((path) => existsSync(path));
}

function missingParts() {
  const missing = [];
  if (!chromiumBinary()) missing.push('chromium');
  for (const name of ['VEXLO_BINARY', 'ENABLE_BROWSER']) if (!process.env[name]) missing.push(name);
  return missing;
}

// Processes started here, stopped in reverse order at the end.
class Processes {
  constructor() {
    this.children = [];
  }
  start(command, args, options = {}) {
    const child = spawn(command, args, {stdio: ['ignore', 'ignore', 'ignore'], ...options});
    this.children.push(child);
    return child;
  }
  async stopAll() {
    for (const child of this.children.reverse()) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }
  }
}

// The first line a process writes to the given stream.
function firstLine(stream) {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) resolve(text.slice(0, end).trim());
    });
    stream.on('end', () => reject(new Error('stream ended before a line')));
  });
}

async function privateDesktop(processes) {
  const bus = processes.start('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const busAddress = await firstLine(bus.stdout);
  const xvfb = processes.start('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = ':' + (await firstLine(xvfb.stdio[3]));
  processes.start('openbox', [], {env: {...process.env, DISPLAY: display}});
  return {busAddress, display};
}

// Pages /page/N, each reporting every change of its visibility.
const COLOURS = ['#d03030', '#30a030', '#3050d0', '#d0a020', '#a030c0'];
function pageServer() {
  const latest = new Map(); // page -> {seq, state}
  const server = createServer((request, response) => {
    const page = request.url.match(/^\/page\/(\d+)$/);
    if (request.method === 'GET' && page) {
      const n = Number(page[1]);
      response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
      response.end(`<!doctype html><title>Page ${n}</title>
<body style="margin:0;background:${COLOURS[n % COLOURS.length]}"><h1>Page ${n}</h1>
<script>
let seq = 0;
function report() {
  fetch('/visibility', {method: 'POST', body: JSON.stringify({page: ${n}, seq: ++seq, state: document.visibilityState})});
}
document.addEventListener('visibilitychange', report);
report();
</script>`);
      return;
    }
    if (request.method === 'POST' && request.url === '/visibility') {
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        const {page: n, seq, state} = JSON.parse(body);
        if (!latest.has(n) || latest.get(n).seq < seq) latest.set(n, {seq, state});
        response.writeHead(204);
        response.end();
      });
      return;
    }
    response.writeHead(404);
    response.end();
  });
  return {
    server,
    // The one page in front, or nothing while that is unclear.
    frontPage() {
      const visible = [...latest].filter(([, v]) => v.state === 'visible').map(([n]) => n);
      return visible.length === 1 ? visible[0] : undefined;
    },
    loaded: () => latest.size,
  };
}

// Key presses as the hook's notifications on the bus.
function busKeys(busAddress) {
  const emit = (name, userInfo) =>
    run('gdbus', ['emit', '--session', '--object-path', '/com/vexlo', '--signal', 'com.vexlo.Events.Notification', name, userInfo], {
      env: {...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress},
    });
  const switchInfo = (reverse, showUI) =>
    `{'direction': <'${reverse ? 'cycle_prev' : 'cycle_next'}'>, 'showUI': <${showUI}>, 'combineWindows': <false>, 'targetBrowser': <'${BUNDLE_ID}'>}`;
  let presses = 0;
  return {
    async tab({reverse = false} = {}) {
      await emit('com.vexlo.ctrlTab', switchInfo(reverse, presses++ > 0));
    },
    // Control held past the show delay.
    async holdPastDelay() {
      await emit('com.vexlo.requestShowUI', `{'combineWindows': <false>, 'targetBrowser': <'${BUNDLE_ID}'>}`);
    },
    async release() {
      presses = 0;
      await emit('com.vexlo.ctrlRelease', `{'targetBrowser': <'${BUNDLE_ID}'>}`);
    },
    async copy() {
      await emit('com.vexlo.copyUrl', `{'targetBrowser': <'${BUNDLE_ID}'>}`);
    },
  };
}

// The real keys, for a build whose keyboard hook is in place.
function xdotoolKeys(display) {
  const xdotool = (...args) => run('xdotool', args, {env: {...process.env, DISPLAY: display}});
  let held = null;
  return {
    async tab({reverse = false} = {}) {
      const modifiers = reverse ? ['ctrl', 'shift'] : ['ctrl'];
      if (!held) {
        held = modifiers;
        await xdotool('keydown', ...modifiers);
      }
      await xdotool('key', 'Tab');
    },
    async holdPastDelay() {
      await sleep(300);
    },
    async release() {
      await xdotool('keyup', ...(held || ['ctrl']).reverse());
      held = null;
    },
    async copy() {
      await xdotool('key', 'ctrl+shift+c');
    },
  };
}

test('Control+Tab in a real Chromium through the extension and vexlo', {skip: missingParts().length ? `missing: ${missingParts().join(', ')}` : false, timeout: 240_000}, async (t) => {
  const processes = new Processes();
  const folder = mkdtempSync(join(tmpdir(), 'vexlo-e2e-'));
  const home = join(folder, 'home');
  const config = join(home, '.config');
  const pages = pageServer();
  t.after(async () => {
    await processes.stopAll();
    pages.server.close();
    rmSync(folder, {recursive: true, force: true});
  });

  const {busAddress, display} = await privateDesktop(processes);
  await new Promise((resolve) => pages.server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${pages.server.address().port}`;
  const env = {...process.env, HOME: home, XDG_CONFIG_HOME: config, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: busAddress};
  delete env.QT_QPA_PLATFORM;

  // Enabling Chromium the way the setup window does writes the host manifest
  // that allows the bundled extension.
  await run(process.env.ENABLE_BROWSER, [BUNDLE_ID, process.env.VEXLO_BINARY], {env});
  const hostManifest = JSON.parse(readFileSync(join(config, 'chromium/NativeMessagingHosts/com.vexlo.native.json'), 'utf8'));
  assert.ok(hostManifest.allowed_origins.includes('chrome-extension://hnmnggmoibpopehdkjaajimboklgidha/'));

  // With --user-data-dir=X Chromium reads user host manifests from X/NativeMessagingHosts.
  const profile = join(config, 'chromium');
  processes.start(
    chromiumBinary(),
    [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--no-default-browser-check',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--password-store=basic',
      '--remote-debugging-port=0',
      '--window-size=1200,800',
      `--user-data-dir=${profile}`,
      `--load-extension=${EXTENSION_DIR}`,
      `${base}/page/1`,
      `${base}/page/2`,
      `${base}/page/3`,
    ],
    {env},
  );

  const logFile = join(home, 'vexlo_debug.log');
  const log = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : '');
  await waitFor('the extension to register with vexlo', () => log().includes('Extension version: 1.0.0'), 60_000);
  assert.match(log(), /Auto-detected owner browser: org\.chromium\.Chromium with PID \d+/);
  await waitFor('three pages', () => pages.loaded() === 3);

  // Visit the tabs 1, 2, 3 in this order through the debugging port: the
  // most-recently-used order is then 3, 2, 1.
  const devtoolsPort = await waitFor('the debugging port', () => {
    const file = join(profile, 'DevToolsActivePort');
    return existsSync(file) && readFileSync(file, 'utf8').split('\n')[0];
  });
  const targets = await (await fetch(`http://127.0.0.1:${devtoolsPort}/json/list`)).json();
  for (const n of [1, 2, 3]) {
    const target = targets.find((x) => x.type === 'page' && x.url === `${base}/page/${n}`);
    await fetch(`http://127.0.0.1:${devtoolsPort}/json/activate/${target.id}`);
    await waitFor(`page ${n} in front`, () => pages.frontPage() === n);
  }

  const keys = process.env.VEXLO_E2E_KEYS === 'xdotool' ? xdotoolKeys(display) : busKeys(busAddress);
  // What the host logged while `action` ran.
  const during = async (action) => {
    const before = log().length;
    await action();
    return () => log().slice(before);
  };
  const front = (n, what) => waitFor(() => `${what}: page ${n} in front (now ${pages.frontPage()})`, () => pages.frontPage() === n);

  await t.test('a quick press and release goes to the previous tab without the overlay', async () => {
    const logged = await during(async () => {
      await keys.tab();
      await keys.release();
      await front(2, 'quick switch');
    });
    await waitFor('the hide request', () => logged().includes('Hiding switcher'));
    assert.doesNotMatch(logged(), /Showing switcher/);
  }); // order now 2, 3, 1

  await t.test('held: the list shows, two presses move the selection, the release activates it', async () => {
    const logged = await during(async () => {
      await keys.tab();
      await keys.holdPastDelay();
      await waitFor('the list', () => /Showing switcher with 3 tabs, selected: 1/.test(log()));
      await keys.tab();
      await waitFor('the selection', () => /Updating selection to: 2/.test(log()));
      await keys.release();
      await front(1, 'held switch');
    });
    await waitFor('the hide request', () => logged().includes('Hiding switcher'));
  }); // order now 1, 2, 3

  await t.test('Shift goes the other way, to the least recent tab', async () => {
    await keys.tab({reverse: true});
    await keys.release();
    await front(3, 'reverse switch');
  }); // order now 3, 1, 2

  await t.test('the copy shortcut puts the front tab\'s address on the clipboard', async () => {
    await keys.copy();
    const url = `${base}/page/3`;
    await waitFor('the copied address', () => log().includes(`Received URL to copy: ${url}\n`));
    const clipboard = await waitFor('the clipboard', async () => {
      const {stdout} = await run('xclip', ['-o', '-selection', 'clipboard'], {env}).catch(() => ({stdout: ''}));
      return stdout === url && stdout;
    });
    assert.equal(clipboard, url);
  });

  await t.test('killed during a switch, the host comes back and the next switch works', async () => {
    await keys.tab();
    const pid = Number(log().match(/Vexlo Native Host starting \(PID (\d+)\)/g).at(-1).match(/\d+/)[0]);
    process.kill(pid, 'SIGKILL');
    await keys.release();
    await waitFor('a new host', () => (log().match(/Vexlo Native Host starting/g) || []).length >= 2, 60_000);
    await waitFor('its registration', () => (log().match(/Extension version: 1\.0\.0/g) || []).length >= 2, 30_000);
    await keys.tab();
    await keys.release();
    await front(1, 'switch after the restart');
  });
});
