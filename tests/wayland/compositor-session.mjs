// What every Wayland session of the tests and benchmarks has, whichever
// compositor runs it: a scratch folder with the session's home, its
// configuration and runtime folders, the processes started for it and the
// compositor's latest output.
import assert from 'node:assert/strict';
import {existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

import {BUNDLED_EXTENSION_ORIGIN, Processes, missingParts as browserMissing, waitFor} from '../extension/chromium-session.mjs';

// What a session needs and this machine lacks: Chromium and vexlo, the
// helpers ctest names in `variables`, the compositor's `tools`.
export function missingParts(env, variables, tools) {
  const missing = browserMissing(env);
  for (const name of variables) if (!env[name]) missing.push(name);
  for (const tool of tools) if (!existsSync(tool)) missing.push(tool);
  return missing;
}

// compositor names the compositor's output in errors; prefix starts the
// scratch folder's name; logLimit is how much of the output is kept.
export function newSession({compositor, prefix, logLimit = 20000}) {
  const processes = new Processes();
  const folder = mkdtempSync(join(tmpdir(), prefix));
  const home = join(folder, 'home');
  const config = join(home, '.config');
  const runtime = join(folder, 'runtime');
  mkdirSync(runtime, {mode: 0o700, recursive: true});
  mkdirSync(config, {recursive: true});
  const cleanups = [];
  let output = '';
  const session = {
    processes,
    folder,
    home,
    config,
    runtime,
    compositorLog: () => output,
    // Keeps what the compositor writes on `streams` (its latest logLimit characters).
    keepLog: (...streams) => {
      for (const stream of streams) stream.on('data', (chunk) => (output = (output + chunk).slice(-logLimit)));
    },
    onStop: (cleanup) => cleanups.push(cleanup),
    // Ends every process, runs what was handed to onStop and removes the folder.
    stop: async () => {
      await processes.stopAll();
      for (const cleanup of cleanups) cleanup();
      // The browser's helpers may still write their caches for a moment after it ends.
      rmSync(folder, {recursive: true, force: true, maxRetries: 10, retryDelay: 100});
    },
    // Runs `setUp`; when it fails, the session is stopped and the error
    // carries the compositor's last words.
    settingUp: async (setUp) => {
      try {
        await setUp();
        return session;
      } catch (error) {
        error.message += `\n--- ${compositor} ---\n${output.slice(-3000)}`;
        await session.stop();
        throw error;
      }
    },
  };
  return session;
}

// A vexlo native host that leads in a running session ({processes, home,
// env, compositor}) loses its compositor: it gives both locks back and ends
// with status 1, saying so, instead of leaving them for the next instances
// to wait out.
export async function hostLosesTheCompositor(session) {
  const logFile = join(session.home, 'vexlo_debug.log');
  const log = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : '');
  // The browser's pipes: ours, held open.
  const host = session.processes.start(process.env.VEXLO_BINARY, [BUNDLED_EXTENSION_ORIGIN], {env: session.env, stdio: ['pipe', 'ignore', 'ignore']});
  const ended = new Promise((resolve) => host.on('exit', (code, signal) => resolve({code, signal})));
  await waitFor('the leader', () => log().includes('Event tap setup complete (we are the leader)'));
  await waitFor('its run loop', () => log().includes('Starting NSApplication run loop'));
  assert.ok(existsSync(join(session.home, '.vexlo_eventtap.lock')));
  session.compositor.kill('SIGKILL');
  const {code, signal} = await ended;
  assert.deepEqual({code, signal}, {code: 1, signal: null}, log().slice(-2000));
  assert.match(log(), /Lost the Wayland compositor, leaving/);
  assert.match(log(), /Posted leader-resigned notification/);
  assert.ok(!existsSync(join(session.home, '.vexlo_eventtap.lock')), 'the keyboard lock is free');
  assert.ok(!existsSync(join(session.home, '.vexlo_updatechecker.lock')), 'the update lock is free');
}
