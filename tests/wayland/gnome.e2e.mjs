// The whole road on GNOME: headless GNOME Shell with Vexlo's Shell extension
// enabled, Chromium as a native Wayland client with extension/ loaded, the
// real vexlo started through the manifest enabling wrote (see
// gnome-session.mjs). Keys come from a remote-desktop session of mutter as
// from a keyboard; the strip is read back through the Shell's screenshots,
// the focus and the clipboard through the Shell itself. The steps are the
// ones every desktop runs (switch-steps.mjs); what the Shell must say is here.
//
// Needs VEXLO_BINARY, ENABLE_BROWSER, GNOME_REMOTE and KEYPROBE (set by ctest).
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {copyFileSync, mkdirSync} from 'node:fs';
import {join} from 'node:path';

import {EXTENSION_DIR, chromiumBinary, loggedBrowserWindow, loggedStrip, pageColour, run, sleep, waitFor} from '../extension/chromium-session.mjs';
import {EXTENSION_UUID, missingParts, startGnome, startGnomeSession} from './gnome-session.mjs';
import {typist} from './sway-session.mjs';
import {desktopTest, stripOnScreen, switchSteps} from './switch-steps.mjs';

const SERVICE = `Main.extensionManager.lookup('${EXTENSION_UUID}').stateObj._service`;

// What a program gets of Vexlo's extension: `caller` answers "call ..."
// lines (gnome_remote); the outcomes by name.
const calling = (caller) => async (line) => {
  const answer = await caller.request(`call ${line}`);
  assert.match(answer, /^ok /, answer);
  return Object.fromEntries(answer.slice(3).split(' ').map((pair) => pair.split('=')).map(([name, n]) => [name, Number(n)]));
};

desktopTest('Control+Tab in Chromium on GNOME through the Shell extension and vexlo', {missing: missingParts(), timeout: 360_000, start: startGnomeSession}, async (t, session) => {
  const {pages, keys, log} = session;
  const browserPid = session.browser.pid;
  const steps = switchSteps(t, session, {
    ...stripOnScreen(session),
    // Darker than the page behind it.
    background: (c, order) => {
      const behind = pageColour(pages.frontPage() ?? order[0]);
      return c.every((v, i) => v < behind[i] - 20 || v < 40);
    },
    browserFocused: async () => (await session.focusedPid()) === browserPid,
    probeFocused: async (probe) => (await session.focusedPid()) === probe.pid,
  });
  const {count, hostPid, front, step, stripShows, stripGone, seen} = steps;
  // Every focus change from here on, as the Shell sees it.
  await session.eval(`global.__vexloFocus = []; global.display.connect('notify::focus-window', () => global.__vexloFocus.push(global.display.focus_window?.get_pid() ?? 0)); 0`);
  const focusChanges = () => session.eval('global.__vexloFocus.splice(0)');
  await waitFor('Chromium focused', async () => (await session.focusedPid()) === browserPid);
  await focusChanges();
  // What the extension knows Chromium's window by.
  const known = await session.eval('(() => { const w = global.display.focus_window; '
    + 'return [w.get_wm_class(), imports.gi.Shell.WindowTracker.get_default().get_window_app(w)?.get_id() ?? null]; })()');
  t.diagnostic(`Chromium's window: class ${known[0]}, application ${known[1]}`);

  await steps.everyPicture();

  await step('a quick press and release goes to the previous tab without the overlay', () => steps.quickSwitch()); // order now 2, 3, 1

  await step('held: the strip shows over Chromium, the release activates the choice, Chromium keeps the keyboard', () => steps.heldSwitch([2, 3, 1], {
    shown: async () => assert.equal(await session.focusedPid(), browserPid, 'Chromium has the keyboard while the strip shows'),
    // The strip is an actor of the Shell where vexlo placed it, not a window.
    placed: async (strip) => {
      const actor = await session.eval(`(() => { const a = Main.layoutManager.uiGroup.get_children().flatMap((c) => [c, ...c.get_children()]).find((c) => c.name === 'vexlo-Vexlo switcher'); return a && [a.x, a.y, a.width, a.height, a.visible]; })()`);
      assert.deepEqual(actor, [strip.x, strip.y, strip.width, strip.height, true]);
    },
    keyboardBack: async () => assert.deepEqual(await focusChanges(), [], 'the keyboard focus never left Chromium'),
  })); // order now 1, 2, 3

  await step('Control+Tab in another application reaches it unchanged, and nothing is posted', () => steps.otherApplication({
    focused: async () => assert.equal(await session.eval(`${SERVICE}.grab`), null, 'nothing grabbed outside the browser'),
    back: focusChanges,
  }));

  await step('the copy shortcut puts the front tab\'s address on the clipboard', () => steps.copy(session.clipboard));

  await step('vexlo killed mid-switch: the strip goes, Control+Tab is Chromium\'s own until a new vexlo leads', async () => {
    await keys.tab();
    await sleep(300);
    const strip = await waitFor('the placement', () => loggedStrip(log(), session.height));
    await waitFor(() => `the strip (${seen()})`, () => stripShows(strip, [1, 2, 3], 1));
    const killed = Date.now();
    process.kill(hostPid(), 'SIGKILL');
    await waitFor('the strip to go', () => stripGone(strip), 3000);
    const gone = Date.now() - killed;
    // The Shell hears of the leader's end once for each watch on it: the
    // panels', the lead's.
    await waitFor('the grabs to go with the leader', async () => (await session.eval(`${SERVICE}.grab`)) === null, 3000);
    assert.equal(await session.eval(`${SERVICE}.poll`), null, 'and so did the watch for Control');
    await keys.release();
    // Before the extension starts a new vexlo (half a second after losing it),
    // Chromium's own Control+Tab: the next tab in the tab strip.
    assert.equal(count(/Vexlo Native Host starting/g), 1, 'no new vexlo yet');
    await keys.tab();
    await keys.release();
    await front(2, `Chromium's own Control+Tab, ${gone} ms after the kill`);
    await steps.newHost();
    await waitFor('its grabs', async () => (await session.eval(`${SERVICE}.grab?.actions.length ?? 0`)) > 0);
    await keys.tab();
    await keys.release();
    await front(1, 'a switch through the new vexlo');
  });

  await step('vexlo stopped: Control+Tab is Chromium\'s own within a second, and vexlo\'s again once it continues', async () => {
    const shellNow = 'imports.gi.GLib.get_monotonic_time()';
    // The Shell's own time of the moment it let the grabs go.
    await session.eval(`global.__vexloReleased = 0; const s = ${SERVICE}; const release = s.releaseGrabs.bind(s); `
      + `s.releaseGrabs = () => { if (!global.__vexloReleased) global.__vexloReleased = ${shellNow}; release(); }; 0`);
    const pid = hostPid();
    const stopped = await session.eval(shellNow);
    process.kill(pid, 'SIGSTOP');
    try {
      const released = await waitFor('the grabs let go', () => session.eval('global.__vexloReleased'), 3000);
      const figure = Math.round((released - stopped) / 1000);
      t.diagnostic(`the Shell let a stopped leader's grabs go ${figure} ms after the stop`);
      assert.ok(figure <= 1000, `within a second (${figure} ms)`);
      assert.equal(await session.eval(`${SERVICE}.grab?.actions.length`), 0, 'the grabs kept, not held');
      await keys.tab();
      await keys.release();
      await front(2, `Chromium's own Control+Tab, ${figure} ms after vexlo stopped`);
    } finally {
      process.kill(pid, 'SIGCONT');
    }
    await waitFor('the grabs back', async () => (await session.eval(`${SERVICE}.grab?.actions.length ?? 0`)) > 0, 3000);
    await keys.tab();
    await keys.release();
    await front(1, 'a switch through vexlo once it continued');
  });

  const vexloActors = () => session.eval(`Main.layoutManager.uiGroup.get_children().filter((c) => c.name?.startsWith('vexlo-')).length`);
  // A place inside the browser window, and the most pixels a panel may have.
  const insideBrowser = () => {
    const window = loggedBrowserWindow(log());
    return `${Math.round(window.x) + 20} ${Math.round(window.y) + 40} 1024 512 4096 1024`;
  };
  // Quick switches to page 2 and back to page 1 (pages 1, 2 most recent).
  const switchesThere = async (what) => {
    for (const page of [2, 1]) {
      await keys.tab();
      await keys.release();
      await front(page, what);
    }
  };
  const memory = async (what, before) => {
    const after = await session.shellMemory();
    const change = (after - before) / 1024;
    t.diagnostic(`GNOME Shell's memory after ${what}: ${(after / 1024).toFixed(1)} MiB (${change >= 0 ? '+' : ''}${change.toFixed(1)} MiB)`);
  };

  await step('a stranger gets nothing: its Lead, Windows, ShowPanel and SetClipboard are refused, even right after the copy shortcut', async () => {
    const stranger = calling(keys);
    const url = `${session.base}/page/1`;
    assert.deepEqual(await stranger('Lead 1'), {AccessDenied: 1});
    assert.deepEqual(await stranger('Windows 1'), {AccessDenied: 1});
    // Panels are counted before the copy: its toast would come and go
    // while they are.
    await waitFor('nothing of vexlo shown', async () => (await vexloActors()) === 0);
    const before = await session.shellMemory();
    assert.deepEqual(await stranger(`ShowPanel 1000 ${insideBrowser()}`), {AccessDenied: 1000});
    assert.equal(await vexloActors(), 0, 'nothing shown');
    await memory('a stranger\'s 1000 panels of 16 MiB each', before);
    // Emptied, so that the address read back is this copy's.
    await session.eval('imports.gi.St.Clipboard.get_default().set_text(imports.gi.St.ClipboardType.CLIPBOARD, "")');
    await keys.copy();
    assert.deepEqual(await stranger('SetClipboard 1 https://stranger.example/'), {AccessDenied: 1});
    assert.equal(await waitFor('the clipboard', async () => {
      const text = await session.clipboard();
      return text === url && text;
    }), url, 'the clipboard holds the address vexlo copied');
    await switchesThere('vexlo still switches');
  });

  await step('a program that calls itself vexlo: no lead while vexlo leads, no panel (the browser did not start it), no memory taken', async () => {
    const copy = join(session.folder, 'vexlo');
    copyFileSync(process.env.GNOME_REMOTE, copy);
    const pretender = typist(session.processes, session.env, copy, ['--caller']);
    const pretending = calling(pretender);
    assert.deepEqual(await pretending('Lead 1'), {LeaderAlive: 1});
    await waitFor('vexlo\'s toast gone', async () => (await vexloActors()) === 0);
    const before = await session.shellMemory();
    // Vexlo's two panels' names are refused for who calls; the others before that.
    assert.deepEqual(await pretending(`ShowPanel 1000 ${insideBrowser()}`), {AccessDenied: 2, InvalidArgs: 998});
    assert.equal(await vexloActors(), 0, 'nothing shown');
    await memory('1000 panels of 16 MiB each from a program called vexlo', before);
    await keys.copy();
    assert.deepEqual(await pretending('SetClipboard 1 https://pretender.example/'), {AccessDenied: 1});
    pretender.stop();
    await switchesThere('vexlo still switches');
  });

  await step('through a lock: the extension is off on the lock screen, the popup says why, Control+Tab works again at the unlock', async () => {
    const extension = `Main.extensionManager.lookup('${EXTENSION_UUID}')`;
    const grabs = () => session.eval(`${SERVICE}?.grab?.actions.length ?? 0`);
    const said = (pattern) => waitFor(`vexlo to tell the popup ${pattern}`, () => pattern.test(log()));
    // GNOME's lock screen is this session mode; it turns off every extension
    // that does not ask to stay.
    await session.eval(`Main.sessionMode.pushMode('unlock-dialog'), 0`);
    await waitFor('the extension off', async () => (await session.eval(`${extension}.state`)) === 2);
    assert.equal(await grabs(), 0, 'nothing grabbed while locked');
    await said(/No keyboard shortcuts for this browser: GNOME has turned Vexlo's GNOME Shell extension off for now/);
    const posts = count(/Broadcasting tab switch/g);
    await keys.tab();
    await keys.release();
    await front(2, 'Chromium\'s own Control+Tab while locked');
    assert.equal(count(/Broadcasting tab switch/g), posts, 'no key reached vexlo');
    assert.equal(count(/Keyboard hook lost|leaving the event tap leadership/g), 0, 'the leader stays');

    const unlocked = Date.now();
    await session.eval(`Main.sessionMode.popMode('unlock-dialog'), 0`);
    await waitFor('the grabs back', async () => (await grabs()) > 0);
    t.diagnostic(`shortcuts grabbed again ${Date.now() - unlocked} ms after the unlock`);
    await keys.tab();
    await keys.release();
    await front(1, 'a switch through vexlo after the unlock');
    await said(/Keyboard shortcuts work for this browser again/);
    // Started clean both times: no error the Shell recorded.
    assert.deepEqual(await session.eval(`[${extension}.state, ${extension}.errors ?? []]`), [1, []]);
  });

  await step('turned off by the user, then on through the Shell as the setup window does: working at once, no log-in', async () => {
    const shellExtensions = (method) => run('gdbus', ['call', '--session', '--dest', 'org.gnome.Shell', '--object-path', '/org/gnome/Shell',
      '--method', `org.gnome.Shell.Extensions.${method}`, EXTENSION_UUID], {env: session.env});
    const grabs = () => session.eval(`${SERVICE}?.grab?.actions.length ?? 0`);
    await shellExtensions('DisableExtension');
    await waitFor('the grabs gone', async () => (await grabs()) === 0);
    await waitFor('vexlo to tell the popup', () => /No keyboard shortcuts for this browser: Vexlo's GNOME Shell extension is turned off/.test(log()));
    await shellExtensions('EnableExtension');
    await waitFor('the grabs back', async () => (await grabs()) > 0);
    await switchesThere('a switch through vexlo after turning the extension on');
  });

  await step('a second Chromium with its own vexlo, which does not lead: its switch shows its strip through that vexlo', async () => {
    // Enabled as the first one was: the same manifest in its own profile.
    const profile = join(session.config, 'chromium-second');
    mkdirSync(join(profile, 'NativeMessagingHosts'), {recursive: true});
    const manifest = join('NativeMessagingHosts', 'com.vexlo.native.json');
    copyFileSync(join(session.config, 'chromium', manifest), join(profile, manifest));
    const hosts = count(/Vexlo Native Host starting/g);
    const registered = count(/Extension version: 1\.0\.0/g);
    const second = session.processes.start(chromiumBinary(), [
      '--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--password-store=basic', '--ozone-platform=wayland',
      `--user-data-dir=${profile}`, `--load-extension=${EXTENSION_DIR}`, `${session.base}/page/7`, `${session.base}/page/8`,
    ], {env: session.env});
    try {
      await waitFor('its vexlo registered', () => count(/Vexlo Native Host starting/g) > hosts && count(/Extension version: 1\.0\.0/g) > registered, 90_000);
      await waitFor('the second Chromium focused', async () => {
        if ((await session.focusedPid()) === second.pid) return true;
        await session.eval(`global.display.list_all_windows().find((w) => w.get_pid() === ${second.pid})?.activate(global.get_current_time())`);
        return false;
      }, 30_000);
      await waitFor('the leader\'s grabs for it', async () => (await session.eval(`${SERVICE}.grab?.holding && ${SERVICE}.grab.pid`)) === second.pid);
      const refusals = count(/extension refused/g);
      const shown = count(/Showing switcher with/g);
      await keys.tab();
      await waitFor('its strip', async () => count(/Showing switcher with/g) > shown && (await vexloActors()) > 0, 10_000);
      await keys.release();
      await waitFor('its strip gone', async () => (await vexloActors()) === 0, 5000);
      assert.equal(count(/extension refused/g), refusals, 'nothing of its vexlo refused');
    } finally {
      second.kill('SIGKILL');
    }
  });

  // Restarted as a new user's browser restarts it, vexlo leads through the
  // extension and has its shortcuts at once: a quick Control+Tab a second
  // after it says it leads is vexlo's, every time.
  await step('twenty starts of vexlo: a quick Control+Tab a second after it leads is vexlo\'s each time', async () => {
    await waitFor('Chromium focused', async () => (await session.focusedPid()) === browserPid);
    const leading = /Leading through Vexlo's GNOME Shell extension/g;
    const received = /Received ctrl-tab notification for our browser/g;
    // The vexlo that leads now: the last one that said so and still runs.
    const alive = (pid) => {
      try {
        process.kill(pid, 0);
        return true;
      } catch {
        return false;
      }
    };
    const leader = () => [...log().matchAll(/We \(PID (\d+)\) are now the event tap leader/g)].map((m) => Number(m[1])).reverse().find(alive);
    for (let start = 1; start <= 20; start++) {
      const hosts = count(/Vexlo Native Host starting/g);
      const led = count(leading);
      const killed = leader();
      process.kill(killed, 'SIGKILL');
      await waitFor(() => `start ${start}: a new vexlo leads after ${killed} was killed\n`
        + log().split('\n').filter((line) => /Host starting|leader|Leading|GNOME Shell extension|exiting/.test(line)).slice(-15).join('\n'),
      () => count(/Vexlo Native Host starting/g) > hosts && count(leading) > led, 30_000);
      await sleep(1000);
      const before = count(received);
      const hidden = count(/Hiding switcher/g);
      await keys.tab();
      await keys.release();
      await waitFor(`start ${start}: the quick Control+Tab reached vexlo\n${log().split('\n').slice(-25).join('\n')}`,
        () => count(received) > before, 5000);
      await waitFor(`start ${start}: the switch over`, () => count(/Hiding switcher/g) > hidden);
    }
  });
});

// A program of the user in Vexlo's role before any Vexlo runs (a copy of a
// program saved as vexlo leads): it gets no key in a window that is no
// browser's, and a descriptor it hands over that would hold up whoever opens
// it (a file under a write lease it never gives up) does not hold up the Shell.
desktopTest('a program in Vexlo\'s role: no keys outside a browser window, and nothing it hands over holds up the Shell', {missing: missingParts(), timeout: 180_000, start: () => startGnome()}, async (t, session) => {
  const {keys} = session;
  const copy = join(session.folder, 'vexlo');
  copyFileSync(process.env.GNOME_REMOTE, copy);
  const pretending = calling(typist(session.processes, session.env, copy, ['--caller']));
  // A window of the key probe, as itself (a terminal, say) or claiming a browser's app id.
  const window = async (appId) => {
    const probe = spawn(process.env.KEYPROBE, appId ? ['--app-id', appId] : [], {env: {...session.env, QT_QPA_PLATFORM: 'wayland'}, stdio: ['ignore', 'pipe', 'ignore']});
    t.after(() => probe.kill());
    let printed = '';
    probe.stdout.on('data', (chunk) => (printed += chunk));
    await waitFor(`${appId ?? 'the probe'} focused`, async () => {
      if ((await session.focusedPid()) === probe.pid) return true;
      await session.eval(`global.display.list_all_windows().find((w) => w.get_pid() === ${probe.pid})?.activate(global.get_current_time())`);
      return false;
    }, 30_000);
    const frame = await session.eval(`(() => { const r = global.display.focus_window.get_frame_rect(); return [r.x, r.y]; })()`);
    return {pid: probe.pid, frame, printed: () => printed};
  };

  assert.deepEqual(await pretending('Lead 1'), {accepted: 1});
  const terminal = await window(null);
  assert.deepEqual(await pretending(`Grab 1 ${terminal.pid} <Control>0x17`), {granted: 0}, 'no key grabbed in the terminal');
  await keys.tab();
  await keys.release();
  await waitFor('Control+Tab in the terminal', () => /press 23 ctrl/.test(terminal.printed()));

  const browserLike = await window('chromium-browser');
  assert.deepEqual(await pretending(`Grab 1 ${browserLike.pid} <Control>0x17`), {granted: 1}, 'its own window that claims to be a browser\'s');
  const inside = `${browserLike.frame[0] + 20} ${browserLike.frame[1] + 40} 20 10 20 10`;
  assert.deepEqual(await pretending(`ShowPanel 1 ${inside}`), {accepted: 1}, 'pixels in a memory file');
  const asked = Date.now();
  assert.deepEqual(await pretending(`ShowPanel 1 ${inside} leased`), {InvalidArgs: 1});
  await session.eval('1');
  const answered = Date.now() - asked;
  t.diagnostic(`a leased file refused and the Shell answering again ${answered} ms after it was handed over`);
  assert.ok(answered < 1000, `the Shell did not wait for the lease (${answered} ms)`);
});
