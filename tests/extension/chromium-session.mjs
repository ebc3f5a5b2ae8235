// A Chromium session for tests, benchmarks and the demo: Debian's chromium
// with extension/ loaded in a temporary profile, vexlo enabled for it there
// (so the browser starts the real vexlo through the manifest that enabling
// wrote), on a private session bus and, unless told to use the current
// display, a private X server (Xvfb + openbox). The tabs show pages of a
// loopback server that report their visibility, so the caller sees which
// tab is in front.
import {spawn, execFile} from 'node:child_process';
import {createServer} from 'node:http';
import {closeSync, existsSync, mkdtempSync, openSync, readFileSync, readSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {promisify} from 'node:util';

import {MIN_CAPTURE_INTERVAL_MS, SETTLE_DELAY_MS} from '../../extension/lib/thumbnails.js';
import {readXwd, xwdLayout, xwdOffset, xwdPixel} from './framebuffer.mjs';

export const run = promisify(execFile);
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const EXTENSION_DIR = fileURLToPath(new URL('../../extension/', import.meta.url));
export const BUNDLE_ID = 'org.chromium.Chromium';
export const BUNDLED_EXTENSION_ORIGIN = 'chrome-extension://hnmnggmoibpopehdkjaajimboklgidha/';

// what: a text, or a function giving one when the wait fails.
export async function waitFor(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    await sleep(20);
  }
}

export function chromiumBinary() {
  // The Debian wrapper script execs this binary; starting it directly keeps
  // the wrapper's own flags out of the way.
  return ['/usr/lib/chromium/chromium', '/usr/bin/chromium'].find((path) => existsSync(path));
}

// What a session needs and this machine lacks.
export function missingParts(env = process.env) {
  const missing = [];
  if (!chromiumBinary()) missing.push('chromium');
  for (const name of ['VEXLO_BINARY', 'ENABLE_BROWSER']) if (!env[name]) missing.push(name);
  return missing;
}

// Processes started here, stopped in reverse order at the end.
export class Processes {
  constructor() {
    this.children = [];
  }
  start(command, args, options = {}) {
    const child = spawn(command, args, {stdio: ['ignore', 'ignore', 'ignore'], ...options});
    child.on('error', () => {});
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

// Without the machine's service folders unless `withServices` (a desktop
// shell that needs its helpers, dconf among them, started on demand): then
// nothing installed here starts on demand.
export async function privateBus(processes, {withServices = false} = {}) {
  const config = withServices ? '--session' : `--config-file=${fileURLToPath(new URL('../../scripts/private-session-bus.conf', import.meta.url))}`;
  const bus = processes.start('dbus-daemon', [config, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return firstLine(bus.stdout);
}

// fbdir: where Xvfb keeps its screen as a file (Xvfb_screen0), for screenshots.
async function privateDisplay(processes, size, fbdir) {
  const xvfb = processes.start('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp', '-fbdir', fbdir], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = ':' + (await firstLine(xvfb.stdio[3]));
  processes.start('openbox', [], {env: {...process.env, DISPLAY: display}});
  return display;
}

// Pages /page/N in solid colours, each reporting every change of its visibility.
const COLOURS = ['#d03030', '#30a030', '#3050d0', '#d0a020', '#a030c0', '#20a0a0'];
// Page n's colour as [r, g, b].
export const pageColour = (n) => [1, 3, 5].map((i) => parseInt(COLOURS[n % COLOURS.length].slice(i, i + 2), 16));
export function pageServer() {
  const latest = new Map(); // page -> {seq, state, at}
  const events = []; // {page, state, at}: at in ms since the epoch, from the page's clock
  const keys = []; // {page, key, ctrl}: every key press a page received
  const server = createServer((request, response) => {
    const page = request.url.match(/^\/page\/(\d+)$/);
    if (request.method === 'GET' && page) {
      const n = Number(page[1]);
      response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
      response.end(`<!doctype html><title>Page ${n}</title>
<body style="margin:0;background:${COLOURS[n % COLOURS.length]};font:48px sans-serif;color:white"><p style="margin:40px">Page ${n}</p>
<script>
let seq = 0;
function report() {
  const at = performance.timeOrigin + performance.now();
  fetch('/visibility', {method: 'POST', body: JSON.stringify({page: ${n}, seq: ++seq, state: document.visibilityState, at})});
}
document.addEventListener('visibilitychange', report);
report();
// Keys that reach the page, for tests that check who got the keyboard.
document.addEventListener('keydown', (event) =>
  fetch('/key', {method: 'POST', body: JSON.stringify({page: ${n}, key: event.key, ctrl: event.ctrlKey})}));
</script>`);
      return;
    }
    if (request.method === 'POST' && request.url === '/key') {
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        keys.push(JSON.parse(body));
        response.writeHead(204);
        response.end();
      });
      return;
    }
    if (request.method === 'POST' && request.url === '/visibility') {
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        const report = JSON.parse(body);
        events.push(report);
        if (!latest.has(report.page) || latest.get(report.page).seq < report.seq) latest.set(report.page, report);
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
    events,
    keys,
    // The one page in front, or nothing while that is unclear.
    frontPage() {
      const visible = [...latest].filter(([, v]) => v.state === 'visible').map(([n]) => n);
      return visible.length === 1 ? visible[0] : undefined;
    },
    loaded: () => latest.size,
  };
}

// The real keys, typed on the session's X display: the keyboard hook of
// the host in front sees them as a user's.
export function xdotoolKeys(display) {
  const xdotool = (...args) => run('xdotool', args, {env: {...process.env, DISPLAY: display}});
  let held = null;
  return {
    // Tab with Control (and Shift when reverse) held down from the first press on.
    async tab({reverse = false} = {}) {
      if (!held) {
        held = reverse ? ['ctrl', 'shift'] : ['ctrl'];
        await xdotool('keydown', ...held);
      }
      await xdotool('key', 'Tab');
    },
    // Control held past the show delay (0.15 s).
    async holdPastDelay() {
      await sleep(300);
    },
    async release() {
      await xdotool('keyup', ...[...(held || ['ctrl'])].reverse());
      held = null;
    },
    // Control+Tab pressed and released at once, in one xdotool run: as
    // separate runs, a loaded machine may start the second one after the
    // show delay, and the press is no longer a quick one.
    async quickTab() {
      await xdotool('keydown', 'ctrl', 'key', '--delay', '0', 'Tab', 'keyup', 'ctrl');
    },
    // The copy shortcut as configured by default: Super+Shift+C.
    async copy() {
      await xdotool('key', 'super+shift+c');
    },
  };
}

// Reads single pixels of a private Xvfb's screen file as [r, g, b], fast
// enough to poll.
function screenPixels(file) {
  let fd;
  let layout;
  const pixel = (x, y) => {
    if (fd === undefined) {
      fd = openSync(file, 'r');
      const header = Buffer.alloc(100);
      readSync(fd, header, 0, 100, 0);
      layout = xwdLayout(header);
    }
    const bytes = Buffer.alloc(layout.step);
    readSync(fd, bytes, 0, layout.step, xwdOffset(layout, x, y));
    return xwdPixel(layout, bytes, 0);
  };
  pixel.close = () => fd !== undefined && closeSync(fd);
  return pixel;
}

// Rectangles (top-left origin) the host logged for its last placement.
// The strip: "Window positioned at (x, y) with size WxH", bottom-left origin.
export function loggedStrip(log, screenHeight) {
  const all = [...log.matchAll(/Window positioned at \(([-\d.]+), ([-\d.]+)\) with size ([\d.]+)x([\d.]+)/g)];
  if (!all.length) return undefined;
  const [x, y, width, height] = all.at(-1).slice(1).map(Number);
  return {x: Math.round(x), y: Math.round(screenHeight - y - height), width: Math.round(width), height: Math.round(height)};
}
// Whether the strip's dark background (drawn so where no compositor runs)
// is on screen at the left end of `strip`.
export const STRIP_BACKGROUND = [38, 38, 38];
export const nearColour = (a, b, tolerance) => a.every((value, i) => Math.abs(value - b[i]) <= tolerance);
export const stripOnScreen = (pixel, strip) =>
  nearColour(pixel(strip.x + 8, Math.round(strip.y + strip.height / 2)), STRIP_BACKGROUND, 2);
// The browser window: "Chrome window: pos=(x, y) size=(w, h)", top-left origin.
export function loggedBrowserWindow(log) {
  const all = [...log.matchAll(/Chrome window: pos=\(([-\d.]+), ([-\d.]+)\) size=\(([\d.]+), ([\d.]+)\)/g)];
  if (!all.length) return undefined;
  const [x, y, width, height] = all.at(-1).slice(1).map(Number);
  return {x, y, width, height};
}

// Questions a test asks of a session's host log and pages.
export function sessionSteps(session) {
  const {log, pages} = session;
  const count = (pattern) => (log().match(pattern) || []).length;
  return {
    // What the host logged while `action` ran.
    during: async (action) => {
      const before = log().length;
      await action();
      return () => log().slice(before);
    },
    count,
    // The host that started last.
    hostPid: () => Number(log().match(/Vexlo Native Host starting \(PID (\d+)\)/g).at(-1).match(/\d+/)[0]),
    front: (n, what) => waitFor(() => `${what}: page ${n} in front (now ${pages.frontPage()})`, () => pages.frontPage() === n),
    // Makes sure every card shows its page's picture, as the steps that read
    // them off the cards need. The extension keeps a capture only when it
    // finished while its page was still in front, which a loaded machine can
    // miss however long each visit lasts: the strip shows which pages have
    // none, and those are visited again. The last visits leave the order
    // `order` (3, 2, 1: page 3 in front).
    // hold(): keeps Control down until the strip is due; screenHeight: for
    // the strip's logged placement; missingPictures(strip, order): the pages
    // whose card shows no picture (all while the strip is not up).
    everyPicture: async ({hold, screenHeight, missingPictures, order = [3, 2, 1]}) => {
      for (let round = 1; ; round++) {
        const shown = count(/Showing switcher with/g);
        const hidden = count(/Hiding switcher/g);
        await session.keys.tab();
        await hold();
        await waitFor('the list', () => count(/Showing switcher with/g) > shown);
        const strip = await waitFor('the placement', () => loggedStrip(log(), screenHeight));
        let missing = order;
        await waitFor('every picture', async () => !(missing = await missingPictures(strip, order)).length, 3000).catch(() => {});
        await session.keys.release();
        await waitFor('the hide request', () => count(/Hiding switcher/g) > hidden);
        await session.visitPages();
        if (!missing.length) return;
        if (round >= 5) throw new Error(`pages ${missing} still without a picture after ${round} visits`);
      }
    },
  };
}

// Starts Chromium for `session` (which has processes, home, pages and base)
// with extension/ loaded in `profile` and the pages 1..pageCount open; waits
// until the extension has registered with vexlo and every page has loaded,
// then visits the pages in order (the last one in front). Adds browser,
// log(), activate(n), visitPages(), stopServiceWorker() and devtools.
export async function startBrowser(session, {env, profile, pageCount, extraArguments = [], windowShown}) {
  const {processes, home, pages, base} = session;
  const urls = Array.from({length: pageCount}, (_, i) => `${base}/page/${i + 1}`);
  session.browser = processes.start(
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
      ...extraArguments,
      `--user-data-dir=${profile}`,
      `--load-extension=${EXTENSION_DIR}`,
      ...urls,
    ],
    {env, stdio: ['ignore', 'ignore', 'pipe']},
  );
  let browserLog = '';
  session.browser.stderr.on('data', (chunk) => (browserLog = (browserLog + chunk).slice(-20000)));
  session.browserLog = () => browserLog;

  const logFile = join(home, 'vexlo_debug.log');
  session.log = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : '');
  await waitFor('the extension to register with vexlo', () => session.log().includes('Extension version: 1.0.0'), 90_000);
  await waitFor(() => `${pageCount} pages (${pages.loaded()} so far)`, () => pages.loaded() === pageCount, 60_000);
  // Whatever the desktop needs before the window shows the pages (the focus).
  await windowShown?.(session);

  const devtoolsPort = await waitFor('the debugging port', () => {
    const file = join(profile, 'DevToolsActivePort');
    return existsSync(file) && readFileSync(file, 'utf8').split('\n')[0];
  });
  const devtools = `http://127.0.0.1:${devtoolsPort}`;
  const targets = await (await fetch(`${devtools}/json/list`)).json();
  // Brings page n to the front through the debugging port.
  session.activate = async (n) => {
    const target = targets.find((x) => x.type === 'page' && x.url === `${base}/page/${n}`);
    await fetch(`${devtools}/json/activate/${target.id}`);
    await waitFor(() => `page ${n} in front (now ${pages.frontPage()})`, () => pages.frontPage() === n);
  };
  session.devtools = devtools;
  // Stops the extension's service worker, as the browser may do itself.
  session.stopServiceWorker = async () => {
    const list = await (await fetch(`${devtools}/json/list`)).json();
    const worker = list.find((x) => x.type === 'service_worker' && x.url.startsWith(BUNDLED_EXTENSION_ORIGIN));
    if (!worker) throw new Error('no service worker of the extension is running');
    await fetch(`${devtools}/json/close/${worker.id}`);
  };
  // Each page in front long enough for the extension to take its thumbnail
  // (the browser allows two captures a second; a picture that arrives after
  // the page has left the front is dropped, and a loaded machine is slow to
  // take and scale it: a test that needs every picture reads the strip and
  // visits the pages again, as chromium.e2e.mjs does).
  session.visitPages = async () => {
    for (let n = 1; n <= pageCount; n++) {
      await session.activate(n);
      await sleep(SETTLE_DELAY_MS + 2 * MIN_CAPTURE_INTERVAL_MS + 600);
    }
  };
  await session.visitPages();
}

// Starts the whole session; the pages 1..pageCount are open, visited in
// order (the last one in front), and the extension has registered.
// options: pageCount, env (VEXLO_BINARY, ENABLE_BROWSER), display (use this
// X display instead of a private one; no screen reading then), busAddress
// (use this session bus instead of a private one), screen ("1280x900"),
// window ({x, y, width, height} of the browser's window).
export async function startChromiumSession(options = {}) {
  const env0 = options.env || process.env;
  const pageCount = options.pageCount || 3;
  const processes = new Processes();
  const folder = mkdtempSync(join(tmpdir(), 'vexlo-chromium-'));
  const home = join(folder, 'home');
  const config = join(home, '.config');
  const pages = pageServer();
  const session = {processes, folder, home, pages};
  session.stop = async () => {
    session.pixel?.close();
    await processes.stopAll();
    pages.server.close();
    // The browser's helpers may still write their caches for a moment after it ends.
    rmSync(folder, {recursive: true, force: true, maxRetries: 10, retryDelay: 100});
  };
  try {
    const busAddress = options.busAddress || (await privateBus(processes));
    const display = options.display || (await privateDisplay(processes, options.screen || '1280x900', folder));
    // The private screen as a PNG.
    const screenFile = join(folder, 'Xvfb_screen0');
    session.screenImage = () => readXwd(readFileSync(screenFile));
    session.pixel = screenPixels(screenFile);
    session.screenHeight = Number((options.screen || '1280x900').split('x')[1]);
    await new Promise((resolve) => pages.server.listen(0, '127.0.0.1', resolve));
    const base = `http://127.0.0.1:${pages.server.address().port}`;
    const env = {...env0, HOME: home, XDG_CONFIG_HOME: config, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: busAddress};
    delete env.QT_QPA_PLATFORM;
    Object.assign(session, {busAddress, display, base, env});

    // Enabling Chromium the way the setup window does writes the host
    // manifest, which allows the bundled extension.
    await run(env0.ENABLE_BROWSER, [BUNDLE_ID, env0.VEXLO_BINARY], {env});
    session.hostManifest = JSON.parse(readFileSync(join(config, 'chromium/NativeMessagingHosts/com.vexlo.native.json'), 'utf8'));

    // With --user-data-dir=X Chromium reads user host manifests from X/NativeMessagingHosts.
    const profile = join(config, 'chromium');
    const window = options.window || {x: 100, y: 80, width: 1100, height: 720};
    await startBrowser(session, {
      env,
      profile,
      pageCount,
      extraArguments: [`--window-position=${window.x},${window.y}`, `--window-size=${window.width},${window.height}`],
    });
    // Puts the browser's window in front, as a click on it would.
    session.raise = async () => {
      const {stdout} = await run('xdotool', ['search', '--onlyvisible', '--pid', String(session.browser.pid), '--name', 'Chromium'], {env});
      await run('xdotool', ['windowactivate', '--sync', stdout.trim().split('\n')[0]], {env});
    };

    session.keys = xdotoolKeys(display);
    return session;
  } catch (error) {
    await session.stop();
    throw error;
  }
}
