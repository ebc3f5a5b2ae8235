// The GNOME Shell extension's service without the Shell: a fake Shell that
// records what was grabbed, emitted, shown and copied, with a clock for the
// poll, the copy's time window and the leader's answers, and a bus that
// knows which callers are Vexlo programs and which process started which.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';

import {
  ALT, BROWSER_APPS, CONTROL, COPIES, LIMITS, POLL_INTERVAL_MS, SHIFT, SUPER,
  VexloService, callerDescendsFrom, callerIsVexlo, isBrowserWindow, isMemfdLink, isVexloExecutable, modifierBits,
  parentOfStat, pidOfPidfd, readExactly,
} from '../../gnome-shell-extension/service.js';

const root = new URL('../../', import.meta.url);
const CLUTTER = {shift: 1, control: 4, super: 1 << 26};

// Two browsers, each with its Vexlo (the native host it started). The
// leader is the second browser's; VEXLO and ':1.8' (started by a helper of
// the browser's) belong to the browser in front, whose window has the
// grabbed keys; OTHER_HOST is the second browser's other Vexlo (a second
// profile's). The stranger is no Vexlo program, though the browser in front
// started it.
const LEADER = ':1.5';
const OTHER_HOST = ':1.6';
const VEXLO = ':1.7';
const STRANGER = ':1.9';
const BROWSER = 100;
const SECOND_BROWSER = 200;
const PROCESSES = new Map([
  [LEADER, [510, SECOND_BROWSER, 1]],
  [OTHER_HOST, [610, SECOND_BROWSER, 1]],
  [VEXLO, [710, BROWSER, 1]],
  [':1.8', [810, 800, BROWSER, 1]],
  [STRANGER, [910, BROWSER, 1]],
]);

function fakeShell() {
  const shell = {
    version: '3.7.5',
    clock: 0,
    vexlo: new Set([LEADER, OTHER_HOST, VEXLO, ':1.8']),
    identified: [],
    descended: [],
    gone: new Set(), // connections that left without the bus saying so yet
    focused: {id: 7, pid: BROWSER, browser: true, frame: {x: 0, y: 0, width: 1000, height: 700}},
    // The leader: 'answering', or 'stopped' (its questions time out).
    leaderState: 'answering',
    pings: [],
    modal: false,
    mask: 0,
    grabbed: new Map(), // action -> accelerator
    nextAction: 1,
    refused: new Set(),
    emitted: [],
    shown: new Map(),
    destroyed: [],
    clipboard: null,
    timers: new Set(),
    watches: new Map(), // name -> [vanished]
    now: () => shell.clock,
    identify: async (sender) => {
      shell.identified.push(sender);
      return shell.vexlo.has(sender);
    },
    connected: async (sender) => !shell.gone.has(sender),
    descends: async (sender, pid) => {
      shell.descended.push([sender, pid]);
      return (PROCESSES.get(sender) ?? []).includes(pid);
    },
    ping(sender, timeout) {
      return new Promise((resolve) => {
        if (sender !== LEADER || shell.leaderState === 'answering') resolve(true);
        else shell.pings.push({resolve, until: shell.clock + timeout});
      });
    },
    focus: () => shell.focused,
    windows: () => [
      {id: 7, pid: BROWSER, browser: true, x: 10.4, y: 20, width: 800, height: 600, focused: true},
      {id: 8, pid: BROWSER, browser: true, x: 50, y: 60, width: 400, height: 300, focused: false},
      {id: 4, pid: BROWSER, browser: false, x: 5, y: 5, width: 100, height: 100, focused: false},
      {id: 3, pid: 300, browser: false, x: 0, y: 0, width: 500, height: 400, focused: false},
    ],
    modalUp: () => shell.modal,
    grabAccelerator(accelerator) {
      if (shell.refused.has(accelerator)) return 0;
      const action = shell.nextAction++;
      shell.grabbed.set(action, accelerator);
      return action;
    },
    ungrabAccelerator: (action) => shell.grabbed.delete(action),
    modifiers: () => shell.mask,
    every(ms, tick) {
      const timer = {ms, tick, due: shell.clock + ms, cancel: () => shell.timers.delete(timer)};
      shell.timers.add(timer);
      return timer;
    },
    watchName(name, vanished) {
      const watch = {vanished, cancel: () => shell.watches.get(name)?.delete(watch)};
      if (!shell.watches.has(name)) shell.watches.set(name, new Set());
      shell.watches.get(name).add(watch);
      return watch;
    },
    emit: (destination, signal, values) => shell.emitted.push([destination, signal, ...values]),
    showPanel: (name, geometry, clip, image) => shell.shown.set(name, {geometry, clip, image}),
    hidePanel: (name) => {
      shell.shown.delete(name);
      shell.destroyed.push(name);
    },
    setClipboard: (text) => (shell.clipboard = text),
    // Test controls.
    vanish(name) {
      for (const watch of [...(shell.watches.get(name) || [])]) watch.vanished();
    },
    // A millisecond: the timers due, and the questions that time out.
    step() {
      shell.clock += 1;
      for (const timer of [...shell.timers]) {
        if (timer.due > shell.clock || !shell.timers.has(timer)) continue;
        timer.due += timer.ms;
        timer.tick();
      }
      for (const ping of shell.pings.filter((p) => p.until <= shell.clock)) {
        shell.pings.splice(shell.pings.indexOf(ping), 1);
        ping.resolve(false);
      }
    },
    advance(ms) {
      for (let t = 0; t < ms; t++) shell.step();
    },
    // The same, with the answers heard as they come.
    async pass(ms, until = () => false) {
      for (let t = 0; t < ms; t++) {
        shell.step();
        await new Promise(setImmediate);
        if (until()) return t + 1;
      }
      return null;
    },
    // The stopped leader continued: it answers what it was asked.
    continueLeader() {
      shell.leaderState = 'answering';
      for (const ping of shell.pings.splice(0)) ping.resolve(true);
    },
    accelerators: () => [...shell.grabbed.values()].sort(),
    // The watches for Control's release that are running.
    polls: () => [...shell.timers].filter((timer) => timer.ms === POLL_INTERVAL_MS).length,
    // What a refused call must leave as it was.
    state: () => JSON.stringify({
      grabbed: [...shell.grabbed.values()], shown: [...shell.shown.keys()], clipboard: shell.clipboard,
      timers: shell.timers.size,
    }),
  };
  return shell;
}

// The switch shortcuts end with Control's release; the copy shortcut copies.
const SHORTCUTS = [['<Control>0x17', CONTROL, 0], ['<Control><Shift>0x17', CONTROL, 0], ['<Shift><Super>0x36', 0, COPIES]];
const COPY = 3; // the copy shortcut's action in a fresh shell

async function leading() {
  const shell = fakeShell();
  const service = new VexloService(shell);
  await service.lead(LEADER);
  return {shell, service};
}

async function grabbing() {
  const {shell, service} = await leading();
  service.grabShortcuts(LEADER, BROWSER, SHORTCUTS);
  return {shell, service};
}

const PIXELS = new Uint8Array(20 * 10 * 4);
const pixels = (bytes = PIXELS) => (length) => (bytes.length >= length ? bytes : null);
const show = (service, sender, {name = 'Vexlo switcher', geometry = [100, 200, 20, 10], size = [20, 10, 80], load = pixels()} = {}) =>
  service.showPanel(sender, name, geometry, size, load);

const refusal = (name) => ({dbusName: `com.vexlo.GnomeShell1.Error.${name}`});

test('grabs follow the focus: only while the named process has it', async (t) => {
  const cases = [
    {name: 'the focused process', pid: BROWSER, focus: {id: 7, pid: BROWSER, browser: true}, granted: 3, grabbed: 3},
    {name: 'another process in front', pid: 200, focus: {id: 7, pid: BROWSER, browser: true}, granted: 0, grabbed: 0},
    {name: 'nothing focused (the overview)', pid: BROWSER, focus: null, granted: 0, grabbed: 0},
    {name: 'an accelerator the Shell refuses', pid: BROWSER, focus: {id: 7, pid: BROWSER, browser: true}, refuse: '<Shift><Super>0x36', granted: 2, grabbed: 2},
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const {shell, service} = await leading();
      shell.focused = c.focus;
      if (c.refuse) shell.refused.add(c.refuse);
      assert.equal(service.grabShortcuts(LEADER, c.pid, SHORTCUTS), c.granted);
      assert.equal(shell.grabbed.size, c.grabbed);
    });
  }

  await t.test('the focus moving to another process drops them at once, and the leader hears of it', async () => {
    const {shell, service} = await grabbing();
    shell.focused = {id: 9, pid: BROWSER, browser: true}; // another window of the same browser
    service.focusChanged();
    assert.equal(shell.grabbed.size, 3);
    shell.focused = {id: 3, pid: 300, browser: false};
    service.focusChanged();
    assert.equal(shell.grabbed.size, 0);
    assert.deepEqual(shell.emitted, [[LEADER, 'FocusChanged', 9, BROWSER], [LEADER, 'FocusChanged', 3, 300]]);
  });

  await t.test('a new grab replaces the old one', async () => {
    const {shell, service} = await grabbing();
    service.grabShortcuts(LEADER, BROWSER, [['<Alt>0x17', 0, 0]]);
    assert.deepEqual(shell.accelerators(), ['<Alt>0x17']);
  });
});

test('only the leader grabs, and its grabs go with it', async (t) => {
  const endings = [
    ['the leader vanishing from the bus (a crash)', (shell) => shell.vanish(LEADER)],
    ['the leader resigning', (shell, service) => service.resign(LEADER)],
    ['the extension disabled', (shell, service) => service.destroy()],
  ];
  for (const [name, end] of endings) {
    await t.test(name, async () => {
      const {shell, service} = await grabbing();
      shell.mask = CLUTTER.control;
      service.acceleratorActivated(1);
      assert.equal(shell.polls(), 1);
      end(shell, service);
      assert.equal(shell.grabbed.size, 0, 'nothing grabbed');
      assert.equal(shell.timers.size, 0, 'no poll, no questions to the leader');
      assert.equal(service.leader?.name === LEADER, false);
    });
  }

  await t.test('someone else resigning changes nothing', async () => {
    const {shell, service} = await grabbing();
    service.resign(':1.9');
    assert.equal(shell.grabbed.size, 3);
  });

  await t.test('lead answers with the focused window', async () => {
    const shell = fakeShell();
    assert.deepEqual(await new VexloService(shell).lead(LEADER), [7, BROWSER]);
    shell.focused = null;
    assert.deepEqual(await new VexloService(shell).lead(LEADER), [0, 0]);
  });

  await t.test('a leader whose connection is gone gives way before the bus says so; its grabs go', async () => {
    const {shell, service} = await grabbing();
    shell.gone.add(LEADER);
    await service.lead(VEXLO);
    assert.equal(service.leader.name, VEXLO);
    assert.equal(shell.grabbed.size, 0);
  });

  await t.test('the extension turned off while a caller was being identified: nothing is left behind', async () => {
    const shell = fakeShell();
    const service = new VexloService(shell);
    const leading = service.lead(LEADER);
    service.destroy();
    await assert.rejects(leading, refusal('NotServing'));
    assert.equal(service.leader, null);
    assert.equal([...shell.watches.values()].reduce((n, set) => n + set.size, 0), 0, 'no watch left');
  });
});

// Each method for the leader (the second browser's Vexlo), the Vexlo of the
// browser in front (it shows the panels and copies), another Vexlo (the
// second browser's other one), a stranger, and any caller while nobody
// leads: what it may do. The leader has grabbed the shortcuts for the
// focused browser and the copy shortcut was just pressed. A refusal leaves
// everything as it was, the copy shortcut's one copy included.
test('who may call what', async (t) => {
  const METHODS = [
    {method: 'Hello', call: (s, who) => s.hello(who),
      leader: 'ok', vexlo: 'ok', otherHost: 'ok', stranger: 'ok', noLeader: 'ok'},
    {method: 'Lead', call: (s, who) => s.lead(who),
      leader: 'ok', vexlo: 'LeaderAlive', otherHost: 'LeaderAlive', stranger: 'AccessDenied', noLeader: 'ok', noLeaderStranger: 'AccessDenied'},
    {method: 'Grab', call: (s, who) => s.grabShortcuts(who, BROWSER, [['<Alt>0x18', 0, 0]]),
      leader: 'ok', vexlo: 'NotLeader', otherHost: 'NotLeader', stranger: 'NotLeader', noLeader: 'NotLeader'},
    {method: 'Windows', call: (s, who) => s.windows(who),
      leader: 'ok', vexlo: 'ok', otherHost: 'AccessDenied', stranger: 'AccessDenied', noLeader: 'ok', noLeaderStranger: 'AccessDenied'},
    {method: 'ShowPanel', call: (s, who) => show(s, who),
      leader: 'ok', vexlo: 'ok', otherHost: 'AccessDenied', stranger: 'AccessDenied', noLeader: 'NotNow', noLeaderStranger: 'AccessDenied'},
    // Only a panel's owner hides it; there is none for the others to hide.
    {method: 'HidePanel', call: (s, who) => s.hidePanel(who, 'Vexlo toast'),
      leader: 'ok', vexlo: 'ok', otherHost: 'ok', stranger: 'AccessDenied', noLeader: 'ok', noLeaderStranger: 'AccessDenied'},
    {method: 'SetClipboard', call: (s, who) => s.setClipboard(who, 'https://example.org/'),
      leader: 'ok', vexlo: 'ok', otherHost: 'AccessDenied', stranger: 'AccessDenied', noLeader: 'NotNow', noLeaderStranger: 'AccessDenied'},
  ];
  const SETUPS = [
    ['leader', LEADER, true], ['vexlo', VEXLO, true], ['otherHost', OTHER_HOST, true], ['stranger', STRANGER, true],
    ['noLeader', VEXLO, false], ['noLeaderStranger', STRANGER, false],
  ];
  for (const row of METHODS) {
    for (const [column, who, withLeader] of SETUPS) {
      const expected = row[column] ?? row.noLeader;
      await t.test(`${row.method} by ${column}: ${expected}`, async () => {
        const shell = fakeShell();
        const service = new VexloService(shell);
        if (withLeader) {
          await service.lead(LEADER);
          service.grabShortcuts(LEADER, BROWSER, SHORTCUTS);
          service.acceleratorActivated(COPY);
        }
        const before = shell.state();
        const leader = service.leader?.name;
        const call = Promise.resolve().then(() => row.call(service, who));
        if (expected === 'ok') {
          await call;
          return;
        }
        await assert.rejects(call, refusal(expected));
        assert.equal(shell.state(), before, 'nothing grabbed, shown or copied');
        assert.equal(service.leader?.name, leader, 'the lead stays where it was');
        if (withLeader) {
          await service.setClipboard(VEXLO, 'the address');
          assert.equal(shell.clipboard, 'the address', 'the copy shortcut\'s copy is still there for its Vexlo');
        }
      });
    }
  }

  await t.test('a stranger\'s Resign, and a Vexlo\'s that does not lead, change nothing', async () => {
    const {shell, service} = await grabbing();
    for (const who of [STRANGER, VEXLO]) service.resign(who);
    assert.equal(service.leader.name, LEADER);
    assert.equal(shell.grabbed.size, 3);
  });

  await t.test('Windows: only the grabbed process\'s windows, none without a grab', async () => {
    const {shell, service} = await grabbing();
    assert.deepEqual(await service.windows(VEXLO), [[7, BROWSER, 10, 20, 800, 600, true], [8, BROWSER, 50, 60, 400, 300, false]]);
    shell.focused = {id: 3, pid: 300, browser: false, frame: {x: 0, y: 0, width: 500, height: 400}};
    service.focusChanged();
    assert.deepEqual(await service.windows(VEXLO), []);
  });

  await t.test('each caller is identified once for as long as its connection lives', async () => {
    const {shell, service} = await grabbing();
    await service.windows(VEXLO);
    await service.windows(VEXLO);
    await assert.rejects(service.windows(STRANGER));
    await assert.rejects(service.windows(STRANGER));
    assert.deepEqual(shell.identified, [LEADER, VEXLO, STRANGER]);
    shell.vanish(VEXLO);
    await service.windows(VEXLO);
    assert.deepEqual(shell.identified, [LEADER, VEXLO, STRANGER, VEXLO]);
  });
});

test('every argument over its limit is refused with nothing grabbed, shown or copied', async (t) => {
  const accelerators = (n) => Array.from({length: n}, (_, i) => [`<Control>0x${(0x10 + i).toString(16)}`, 0, 0]);
  const over = 'x'.repeat(LIMITS.clipboardChars + 1);
  const ROWS = [
    // [what, call, refused]
    ['eight shortcuts', (s) => s.grabShortcuts(LEADER, BROWSER, accelerators(8)), null],
    ['nine shortcuts', (s) => s.grabShortcuts(LEADER, BROWSER, accelerators(9)), 'InvalidArgs'],
    ['a bare key', (s) => s.grabShortcuts(LEADER, BROWSER, [['0x17', 0, 0]]), 'InvalidArgs'],
    ['Shift alone', (s) => s.grabShortcuts(LEADER, BROWSER, [['<Shift>0x17', 0, 0]]), 'InvalidArgs'],
    ['a key by its name', (s) => s.grabShortcuts(LEADER, BROWSER, [['<Control>Tab', 0, 0]]), 'InvalidArgs'],
    ['Alt', (s) => s.grabShortcuts(LEADER, BROWSER, [['<Alt>0x17', 0, 0]]), null],
    ['Super with Shift', (s) => s.grabShortcuts(LEADER, BROWSER, [['<Shift><Super>0x17', 0, 0]]), null],
    ['a release to follow that is no modifier', (s) => s.grabShortcuts(LEADER, BROWSER, [['<Control>0x17', 16, 0]]), 'InvalidArgs'],
    ['an unknown flag', (s) => s.grabShortcuts(LEADER, BROWSER, [['<Control>0x17', 0, 2]]), 'InvalidArgs'],
    ['the longest text', (s) => s.setClipboard(VEXLO, over.slice(1)), null],
    ['a text one character over', (s) => s.setClipboard(VEXLO, over), 'InvalidArgs'],
    ['the toast', (s) => show(s, VEXLO, {name: 'Vexlo toast'}), null],
    ['a third panel', (s) => show(s, VEXLO, {name: 'Vexlo switcher 2'}), 'InvalidArgs'],
    ['the widest panel', (s) => show(s, VEXLO, {geometry: [0, 0, LIMITS.panelWidth, 10]}), null],
    ['a panel wider', (s) => show(s, VEXLO, {geometry: [0, 0, LIMITS.panelWidth + 1, 10]}), 'InvalidArgs'],
    ['the highest panel', (s) => show(s, VEXLO, {geometry: [0, 0, 20, LIMITS.panelHeight]}), null],
    ['a panel higher', (s) => show(s, VEXLO, {geometry: [0, 0, 20, LIMITS.panelHeight + 1]}), 'InvalidArgs'],
    ['the most pixels', (s) => show(s, VEXLO, {geometry: [0, 0, 1024, 512], size: [4096, 1024, 16384], load: () => ({})}), null],
    ['a row more', (s) => show(s, VEXLO, {geometry: [0, 0, 1024, 512], size: [4096, 1025, 16384], load: () => ({})}), 'InvalidArgs'],
    ['four pixels a unit', (s) => show(s, VEXLO, {size: [80, 40, 320], load: () => ({})}), null],
    ['more than four pixels a unit', (s) => show(s, VEXLO, {size: [81, 40, 324], load: () => ({})}), 'InvalidArgs'],
    ['pixels wider than a side may be', (s) => show(s, VEXLO, {geometry: [0, 0, 2048, 10], size: [LIMITS.pixelSide + 1, 1, (LIMITS.pixelSide + 1) * 4], load: () => ({})}), 'InvalidArgs'],
    ['pixels shorter than the rows', (s) => show(s, VEXLO, {load: pixels(new Uint8Array(799))}), 'InvalidArgs'],
    ['a stride shorter than a row', (s) => show(s, VEXLO, {size: [20, 10, 40]}), 'InvalidArgs'],
    ['an empty size', (s) => show(s, VEXLO, {size: [0, 10, 80]}), 'InvalidArgs'],
  ];
  for (const [what, call, refused] of ROWS) {
    await t.test(`${what}: ${refused ?? 'taken'}`, async () => {
      const {shell, service} = await grabbing();
      service.acceleratorActivated(COPY);
      const before = shell.state();
      const result = Promise.resolve().then(() => call(service));
      if (!refused) {
        await result;
        assert.notEqual(shell.state(), before);
        return;
      }
      await assert.rejects(result, refusal(refused));
      assert.equal(shell.state(), before);
    });
  }

  await t.test('the pixels are not read before everything else passed', async () => {
    const {service} = await grabbing();
    let read = 0;
    const load = () => (read++, PIXELS);
    await assert.rejects(show(service, STRANGER, {load}));
    await assert.rejects(show(service, VEXLO, {name: 'mine', load}));
    await assert.rejects(show(service, VEXLO, {geometry: [0, 0, 5000, 10], load}));
    assert.equal(read, 0);
  });
});

test('panels: inside the browser window in front, never over a modal dialog, destroyed when hidden', async (t) => {
  await t.test('shown where asked, clipped to the browser window\'s frame', async () => {
    const {shell, service} = await grabbing();
    await show(service, VEXLO, {geometry: [900, 600, 200, 178], size: [200, 178, 800], load: () => ({})});
    assert.deepEqual(shell.shown.get('Vexlo switcher').geometry, {x: 900, y: 600, width: 200, height: 178});
    assert.deepEqual(shell.shown.get('Vexlo switcher').clip, {x: 900, y: 600, width: 100, height: 100});
    await assert.rejects(show(service, VEXLO, {geometry: [1000, 0, 20, 10]}), refusal('NotNow'), 'wholly outside');
  });

  await t.test('hidden by its owner: destroyed; another process cannot hide it', async () => {
    const {shell, service} = await grabbing();
    await show(service, VEXLO);
    await service.hidePanel(':1.8', 'Vexlo switcher');
    assert.equal(shell.shown.size, 1);
    await service.hidePanel(VEXLO, 'Vexlo switcher');
    assert.equal(shell.shown.size, 0);
    assert.deepEqual(shell.destroyed, ['Vexlo switcher']);
  });

  await t.test('its owner killed: its panels go, another\'s stay', async () => {
    const {shell, service} = await grabbing();
    await show(service, VEXLO);
    await show(service, ':1.8', {name: 'Vexlo toast'});
    shell.vanish(VEXLO);
    assert.deepEqual([...shell.shown.keys()], ['Vexlo toast']);
  });

  const away = [
    ['the focus goes to another process', (shell, service) => {
      shell.focused = {id: 3, pid: 300, browser: false, frame: {x: 0, y: 0, width: 500, height: 400}};
      service.focusChanged();
    }],
    ['a password prompt comes up', (shell, service) => {
      shell.modal = true;
      service.modalChanged();
    }],
    ['the leader leaves', (shell) => shell.vanish(LEADER)],
    ['the leader grabs for another browser', (shell, service) => service.grabShortcuts(LEADER, 200, SHORTCUTS)],
  ];
  for (const [name, act] of away) {
    await t.test(`${name}: the panels go and no new one shows`, async () => {
      const {shell, service} = await grabbing();
      await show(service, VEXLO);
      await show(service, VEXLO, {name: 'Vexlo toast'});
      act(shell, service);
      assert.equal(shell.shown.size, 0);
      assert.deepEqual(shell.destroyed.sort(), ['Vexlo switcher', 'Vexlo toast']);
      await assert.rejects(show(service, VEXLO), refusal('NotNow'));
    });
  }

  await t.test('another window of the browser in front keeps them', async () => {
    const {shell, service} = await grabbing();
    await show(service, VEXLO);
    shell.focused = {id: 8, pid: BROWSER, browser: true, frame: {x: 50, y: 60, width: 400, height: 300}};
    service.focusChanged();
    shell.modal = false;
    service.modalChanged();
    assert.equal(shell.shown.size, 1);
  });
});

test('the clipboard: once, within a second of the copy shortcut the Shell saw', async (t) => {
  const CASES = [
    // [name, what happens before SetClipboard, copied]
    ['right after the copy shortcut', (shell, service) => service.acceleratorActivated(COPY), true],
    ['a second later', (shell, service) => {
      service.acceleratorActivated(COPY);
      shell.clock += 1000;
    }, true],
    ['a moment more', (shell, service) => {
      service.acceleratorActivated(COPY);
      shell.clock += 1001;
    }, false],
    ['after the switch shortcut', (shell, service) => service.acceleratorActivated(1), false],
    ['without any shortcut', () => {}, false],
    ['after the focus left the browser', (shell, service) => {
      service.acceleratorActivated(COPY);
      shell.focused = {id: 3, pid: 300, browser: false};
      service.focusChanged();
    }, false],
  ];
  for (const [name, before, copied] of CASES) {
    await t.test(name, async () => {
      const {shell, service} = await grabbing();
      before(shell, service);
      const result = service.setClipboard(VEXLO, 'https://example.org/');
      if (copied) await result;
      else await assert.rejects(result, refusal('NotNow'));
      assert.equal(shell.clipboard, copied ? 'https://example.org/' : null);
    });
  }

  await t.test('a second text after one press is refused', async () => {
    const {shell, service} = await grabbing();
    service.acceleratorActivated(COPY);
    await service.setClipboard(VEXLO, 'first');
    await assert.rejects(service.setClipboard(VEXLO, 'second'), refusal('NotNow'));
    assert.equal(shell.clipboard, 'first');
  });
});

test('a caller is Vexlo by its process, named by a pidfd where the bus gives one', async (t) => {
  const VEXLO_EXE = '/usr/bin/vexlo';
  const processes = new Map([[41, VEXLO_EXE], [42, '/usr/bin/python3.13'], [43, '/usr/bin/vexlo (deleted)'], [44, '/home/u/vexlo/build/native-host/vexlo']]);
  const environment = ({pids = [], connected = true} = {}) => ({
    uid: 1000,
    fds: [10, 11],
    // Each read of the pidfd answers the next pid in `pids`.
    pidOf: (fd) => (fd === 11 ? pids.shift() ?? -1 : -1),
    executable: (pid) => processes.get(pid) ?? null,
    connected: async () => connected,
  });
  const CASES = [
    ['Vexlo by its pidfd', {UnixUserID: 1000, ProcessID: 42, ProcessFD: 1}, {pids: [41, 41]}, true],
    ['a Vexlo an upgrade replaced on disk', {UnixUserID: 1000, ProcessFD: 1}, {pids: [43, 43]}, true],
    ['a build of Vexlo', {UnixUserID: 1000, ProcessFD: 1}, {pids: [44, 44]}, true],
    ['another program', {UnixUserID: 1000, ProcessID: 41, ProcessFD: 1}, {pids: [42, 42]}, false],
    ['another user\'s Vexlo', {UnixUserID: 0, ProcessFD: 1}, {pids: [41, 41]}, false],
    ['a process that ended (pid -1)', {UnixUserID: 1000, ProcessFD: 1}, {pids: [-1]}, false],
    ['its pid given to Vexlo while we looked', {UnixUserID: 1000, ProcessFD: 1}, {pids: [41, -1]}, false],
    ['no pidfd: Vexlo by its pid, still connected after the look', {UnixUserID: 1000, ProcessID: 41}, {}, true],
    ['no pidfd: gone after the look', {UnixUserID: 1000, ProcessID: 41}, {connected: false}, false],
    ['no pidfd: another program', {UnixUserID: 1000, ProcessID: 42}, {}, false],
    ['nothing about the process', {UnixUserID: 1000}, {}, false],
  ];
  for (const [name, credentials, env, vexlo] of CASES) {
    await t.test(name, async () => assert.equal(await callerIsVexlo(credentials, environment(env)), vexlo));
  }

  await t.test('the pid from a pidfd\'s fdinfo, and the program\'s name', () => {
    assert.equal(pidOfPidfd('pos:\t0\nflags:\t02000002\nmnt_id:\t15\nino:\t1057\nPid:\t4242\nNSpid:\t4242\n'), 4242);
    assert.equal(pidOfPidfd('Pid:\t-1\nNSpid:\t-1\n'), -1);
    assert.equal(pidOfPidfd('pos:\t0\n'), -1);
    assert.equal(pidOfPidfd(null), -1);
    for (const path of ['/usr/bin/vexlo', '/usr/bin/vexlo (deleted)', '/tmp/build/vexlo']) assert.ok(isVexloExecutable(path), path);
    for (const path of ['/usr/bin/vexlo-helper', '/usr/bin/python3', '/opt/vexlo/bin/node', 'vexlo (deleted) x', null]) assert.ok(!isVexloExecutable(path), path);
  });
});

test('a switch: the key, then every modifier change until Control is up', async (t) => {
  await t.test('held, Tab again, Shift on and off, Control released', async () => {
    const {shell, service} = await grabbing();
    shell.mask = CLUTTER.control;
    service.acceleratorActivated(1);
    shell.advance(20);
    service.acceleratorActivated(1); // Tab again: still one poll
    assert.equal(shell.polls(), 1);
    shell.mask = CLUTTER.control | CLUTTER.shift;
    shell.advance(POLL_INTERVAL_MS);
    shell.mask = CLUTTER.control;
    shell.advance(POLL_INTERVAL_MS);
    shell.mask = 0;
    shell.advance(POLL_INTERVAL_MS);
    assert.deepEqual(shell.emitted, [
      [LEADER, 'Activated', 0],
      [LEADER, 'Activated', 0],
      [LEADER, 'ModifiersChanged', CONTROL | SHIFT],
      [LEADER, 'ModifiersChanged', CONTROL],
      [LEADER, 'ModifiersChanged', 0],
    ]);
    assert.equal(shell.polls(), 0, 'the poll ends with the release');
  });

  await t.test('Control released before the key reached the Shell: the release reported at once', async () => {
    const {shell, service} = await grabbing();
    shell.mask = 0;
    service.acceleratorActivated(1);
    // The leader takes Control to be down with the press: it must hear
    // that it is up already, or its switch never ends.
    assert.deepEqual(shell.emitted, [[LEADER, 'Activated', 0], [LEADER, 'ModifiersChanged', 0]]);
    assert.equal(shell.polls(), 0);
  });

  await t.test('Shift let go before Control+Shift+Tab reached the Shell: reported with the first reading', async () => {
    const {shell, service} = await grabbing();
    shell.mask = CLUTTER.control;
    service.acceleratorActivated(2);
    assert.deepEqual(shell.emitted, [[LEADER, 'Activated', 1], [LEADER, 'ModifiersChanged', CONTROL]]);
    assert.equal(shell.polls(), 1, 'Control is still down');
  });

  await t.test('a shortcut without a release to follow starts no poll', async () => {
    const {shell, service} = await grabbing();
    shell.mask = CLUTTER.super | CLUTTER.shift;
    service.acceleratorActivated(COPY);
    assert.deepEqual(shell.emitted, [[LEADER, 'Activated', 2]]);
    assert.equal(shell.polls(), 0);
  });

  await t.test('an action that is not ours, or keys after the grab was dropped, say nothing', async () => {
    const {shell, service} = await grabbing();
    service.acceleratorActivated(42);
    shell.focused = {id: 3, pid: 300, browser: false};
    service.focusChanged();
    service.acceleratorActivated(1);
    assert.deepEqual(shell.emitted.filter(([, signal]) => signal !== 'FocusChanged'), []);
  });
});

test('modifier bits from Clutter\'s mask', () => {
  assert.equal(modifierBits(CLUTTER.control | (1 << 1) | (1 << 4)), CONTROL, 'Caps Lock and Num Lock dropped');
  assert.equal(modifierBits(CLUTTER.super | CLUTTER.shift), SUPER | SHIFT);
  assert.equal(modifierBits(1 << 6), SUPER, 'Mod4 is Super');
  assert.equal(modifierBits(1 << 3), ALT);
});

test('the extension names the version of the Vexlo it belongs to and the interface\'s minor version', () => {
  const metadata = JSON.parse(readFileSync(new URL('gnome-shell-extension/metadata.json', root), 'utf8'));
  const globals = readFileSync(new URL('native-host/core/Globals.h', root), 'utf8');
  assert.equal(metadata['version-name'], globals.match(/#define VEXLO_APP_VERSION "([^"]+)"/)[1]);
  assert.equal(metadata.uuid, 'vexlo@vexlo.com');
  const service = new VexloService(fakeShell());
  assert.deepEqual(service.hello(), ['3.7.5', 1]);
});

test('keys, panels and the copy only in a supported browser\'s window, whoever asks', async (t) => {
  await t.test('a grab for a window that is no browser\'s grants nothing', async () => {
    const {shell, service} = await leading();
    shell.focused = {id: 3, pid: 300, browser: false, frame: {x: 0, y: 0, width: 500, height: 400}};
    assert.equal(service.grabShortcuts(LEADER, 300, SHORTCUTS), 0);
    assert.equal(shell.grabbed.size, 0);
    await assert.rejects(show(service, LEADER), refusal('NotNow'));
    await assert.rejects(service.setClipboard(LEADER, 'x'), refusal('NotNow'));
  });

  await t.test('another window of the grabbed process that is no browser\'s: the keys and panels go, and come back with the browser window', async () => {
    const {shell, service} = await grabbing();
    await show(service, VEXLO);
    service.acceleratorActivated(COPY);
    shell.focused = {id: 4, pid: BROWSER, browser: false, frame: {x: 5, y: 5, width: 100, height: 100}};
    service.focusChanged();
    assert.equal(shell.grabbed.size, 0, 'nothing grabbed');
    assert.equal(shell.shown.size, 0, 'no panel');
    service.acceleratorActivated(COPY);
    await assert.rejects(service.setClipboard(VEXLO, 'x'), refusal('NotNow'));
    await assert.rejects(show(service, VEXLO), refusal('NotNow'));
    shell.focused = {id: 7, pid: BROWSER, browser: true, frame: {x: 0, y: 0, width: 1000, height: 700}};
    service.focusChanged();
    assert.deepEqual(shell.accelerators(), SHORTCUTS.map(([accelerator]) => accelerator).sort(), 'the same shortcuts again');
    service.acceleratorActivated([...shell.grabbed.keys()][2]);
    assert.deepEqual(shell.emitted.filter(([, signal]) => signal === 'Activated').at(-1), [LEADER, 'Activated', 2], 'by their places in the grab');
  });

  await t.test('a window is a browser\'s by the application the Shell matched it to or by its class', () => {
    const CASES = [
      [{appId: 'chromium.desktop', wmClass: 'chromium'}, true],
      [{appId: 'window:12', wmClass: 'Chromium'}, true],
      [{appId: null, wmClass: 'Google-chrome'}, true],
      [{appId: 'com.google.Chrome.desktop', wmClass: null}, true],
      [{appId: null, wmClass: 'Com.google.Chrome'}, true],
      [{appId: 'brave-browser.desktop', wmClass: 'brave-browser'}, true],
      [{appId: 'org.gnome.Terminal.desktop', wmClass: 'gnome-terminal-server'}, false],
      [{appId: 'firefox.desktop', wmClass: 'firefox'}, false],
      [{appId: 'chromium.desktop.evil', wmClass: 'chromium (/tmp/profile)'}, false],
      [{appId: 'window:3', wmClass: 'vexlo'}, false],
      [{}, false],
    ];
    for (const [window, browser] of CASES) assert.equal(isBrowserWindow(window), browser, JSON.stringify(window));
  });

  await t.test('the browsers are the ones of the identity table, by the desktop entries it names', () => {
    const table = readFileSync(new URL('native-host/platform/system/BrowserIdentity.cpp', root), 'utf8');
    const entry = /\{"[^"]+",\s*"[^"]*",\s*"[^"]*",\s*(?:"[^"]*"|nullptr),\s*(?:true|false),\s*"([^"]+)",\s*(?:none|Sandbox::\w+)\}/g;
    const entries = [...table.matchAll(entry)].map((match) => match[1]);
    assert.ok(entries.length >= 20, `the table read (${entries.length} rows)`);
    assert.deepEqual([...new Set(BROWSER_APPS)].sort(), [...new Set(entries)].sort());
  });
});

test('the switch in front is the leader\'s and its browser\'s Vexlo\'s, with two browsers each with its own', async (t) => {
  await t.test('the calls follow the grab from one browser to the other', async () => {
    const {shell, service} = await grabbing();
    const allowed = async (who) => {
      try {
        await service.windows(who);
        return true;
      } catch (error) {
        assert.deepEqual(error.dbusName, refusal('AccessDenied').dbusName);
        return false;
      }
    };
    const everyone = [LEADER, OTHER_HOST, VEXLO, ':1.8'];
    const ask = async () => Object.fromEntries(await Promise.all(everyone.map(async (who) => [who, await allowed(who)])));
    assert.deepEqual(await ask(), {[LEADER]: true, [OTHER_HOST]: false, [VEXLO]: true, ':1.8': true});
    // The second browser comes to the front, and the leader grabs for it.
    shell.focused = {id: 20, pid: SECOND_BROWSER, browser: true, frame: {x: 0, y: 0, width: 1000, height: 700}};
    service.focusChanged();
    service.grabShortcuts(LEADER, SECOND_BROWSER, SHORTCUTS);
    assert.deepEqual(await ask(), {[LEADER]: true, [OTHER_HOST]: true, [VEXLO]: false, ':1.8': false});
    // Its Vexlo copies; the first browser's cannot take its copy first.
    service.acceleratorActivated([...shell.grabbed.keys()][2]);
    await assert.rejects(service.setClipboard(VEXLO, 'https://first.example/'), refusal('AccessDenied'));
    await service.setClipboard(OTHER_HOST, 'https://second.example/');
    assert.equal(shell.clipboard, 'https://second.example/');
  });

  await t.test('the leader\'s panel is not another Vexlo\'s to replace', async () => {
    const {shell, service} = await grabbing();
    await show(service, LEADER, {name: 'Vexlo toast'});
    const before = shell.state();
    await assert.rejects(show(service, OTHER_HOST, {name: 'Vexlo toast', geometry: [0, 0, 20, 10]}), refusal('AccessDenied'));
    assert.equal(shell.state(), before);
    assert.deepEqual(shell.shown.get('Vexlo toast').geometry, {x: 100, y: 200, width: 20, height: 10});
  });

  await t.test('the grab moving while a caller\'s process was being looked at: refused', async () => {
    const {shell, service} = await grabbing();
    service.acceleratorActivated(COPY);
    let answer;
    shell.descends = () => new Promise((resolve) => (answer = resolve));
    const copying = service.setClipboard(VEXLO, 'https://example.org/');
    await new Promise(setImmediate);
    shell.focused = {id: 20, pid: SECOND_BROWSER, browser: true, frame: {x: 0, y: 0, width: 1000, height: 700}};
    service.focusChanged();
    service.grabShortcuts(LEADER, SECOND_BROWSER, SHORTCUTS);
    answer(true);
    await assert.rejects(copying, refusal('AccessDenied'));
    assert.equal(shell.clipboard, null);
  });

  await t.test('a caller\'s process is looked at once for each grab', async () => {
    const {shell, service} = await grabbing();
    await service.windows(VEXLO);
    await service.windows(VEXLO);
    await show(service, VEXLO);
    assert.deepEqual(shell.descended, [[VEXLO, BROWSER]]);
    service.grabShortcuts(LEADER, BROWSER, SHORTCUTS);
    await service.windows(VEXLO);
    assert.deepEqual(shell.descended, [[VEXLO, BROWSER], [VEXLO, BROWSER]], 'a new grab, looked at anew');
  });
});

test('a process started by the browser, by the parents /proc names', async (t) => {
  // pid -> parent; 41 is Vexlo, started by a wrapper (40) the browser (30) started.
  const parents = new Map([[41, 40], [40, 30], [30, 1], [50, 1], [60, 61], [61, 60]]);
  const environment = ({pids = [], connected = true} = {}) => ({
    fds: [10, 11],
    pidOf: (fd) => (fd === 11 ? pids.shift() ?? -1 : -1),
    parentOf: (pid) => parents.get(pid) ?? -1,
    connected: async () => connected,
  });
  const CASES = [
    ['the browser\'s grandchild, by its pidfd', {ProcessFD: 1, ProcessID: 50}, 30, {pids: [41, 41]}, true],
    ['the browser itself', {ProcessFD: 1}, 30, {pids: [30, 30]}, true],
    ['another browser\'s', {ProcessFD: 1}, 30, {pids: [50, 50]}, false],
    ['its pid given to another process while we looked', {ProcessFD: 1}, 30, {pids: [41, 77]}, false],
    ['an ended process', {ProcessFD: 1}, 30, {pids: [-1]}, false],
    ['a loop of parents ends', {ProcessFD: 1}, 30, {pids: [60, 60]}, false],
    ['everything descends from init, which is no browser', {ProcessFD: 1}, 1, {pids: [41, 41]}, false],
    ['no pidfd: by its pid, still connected after the look', {ProcessID: 41}, 30, {}, true],
    ['no pidfd: gone after the look', {ProcessID: 41}, 30, {connected: false}, false],
    ['nothing about the process', {}, 30, {}, false],
  ];
  for (const [name, credentials, ancestor, env, descends] of CASES) {
    await t.test(name, async () => assert.equal(await callerDescendsFrom(credentials, ancestor, environment(env)), descends));
  }

  await t.test('the parent from /proc/PID/stat, whatever the program\'s name', () => {
    assert.equal(parentOfStat('4242 (vexlo) S 4000 4242 4000 0 -1 4194560 1 0 0 0'), 4000);
    assert.equal(parentOfStat('4242 (a) S 1 (b) R 7 1 1 0) S 4000 4242 4000 0 -1'), 4000);
    assert.equal(parentOfStat('4242 (vexlo'), -1);
    assert.equal(parentOfStat(null), -1);
  });
});

test('the pixels: only a memory file\'s, read from the descriptor itself, all of them', async (t) => {
  await t.test('a memory file by its link, and nothing that could keep the Shell waiting', () => {
    for (const link of ['/memfd:vexlo-panel (deleted)', '/memfd:pixels (deleted)', '/memfd:a b (deleted)'])
      assert.ok(isMemfdLink(link), link);
    for (const link of ['/home/u/pixels', '/home/u/memfd:x (deleted)', '/run/user/1000/fuse/pixels', 'pipe:[4242]',
      'socket:[4242]', '/memfd:x', '/memfd:x (deleted)\n', 'anon_inode:[pidfd]', '/dev/shm/x (deleted)', null])
      assert.ok(!isMemfdLink(link), link);
  });

  await t.test('read until it has them all; fewer is refused', () => {
    const source = (bytes, most) => {
      let at = 0;
      return (count) => {
        const chunk = bytes.subarray(at, at + Math.min(count, most));
        at += chunk.length;
        return chunk;
      };
    };
    const bytes = Uint8Array.from({length: 10}, (_, i) => i);
    assert.deepEqual(readExactly(source(bytes, 10), 10), bytes);
    assert.deepEqual(readExactly(source(bytes, 3), 10), bytes, 'in pieces');
    assert.deepEqual(readExactly(source(bytes, 10), 4), bytes.subarray(0, 4), 'no more than asked');
    assert.equal(readExactly(source(bytes.subarray(0, 9), 4), 10), null, 'a byte short');
    assert.equal(readExactly(() => null, 10), null);
  });
});

test('a leader that stops answering: its grabs go within a second and come back when it answers', async (t) => {
  // The leader stops at each moment of the questions' period.
  for (const phase of [0, 1, 150, 299]) {
    await t.test(`stopped ${phase} ms into a period`, async () => {
      const {shell, service} = await grabbing();
      await show(service, VEXLO);
      await shell.pass(1000 + phase);
      assert.equal(shell.grabbed.size, 3, 'an answering leader keeps its grabs');
      shell.leaderState = 'stopped';
      const dropped = await shell.pass(1000, () => shell.grabbed.size === 0);
      t.diagnostic(`grabs dropped ${dropped} ms after the leader stopped`);
      assert.ok(dropped !== null && dropped <= 1000, `dropped within a second (${dropped})`);
      assert.equal(shell.shown.size, 0, 'and the panels with them');
      service.acceleratorActivated(COPY);
      await assert.rejects(show(service, VEXLO), refusal('NotNow'));
      await assert.rejects(service.setClipboard(VEXLO, 'x'), refusal('NotNow'));
      await shell.pass(5000);
      assert.equal(shell.grabbed.size, 0, 'nothing grabbed while it stays stopped');
      assert.equal(service.leader.name, LEADER, 'it keeps the lead');

      shell.continueLeader();
      const back = await shell.pass(1000, () => shell.grabbed.size > 0);
      t.diagnostic(`grabbed again ${back} ms after it answered`);
      assert.ok(back !== null && back <= 1000);
      assert.deepEqual(shell.accelerators(), SHORTCUTS.map(([accelerator]) => accelerator).sort());
    });
  }

  await t.test('stopped and continued while another process has the focus: nothing comes back', async () => {
    const {shell, service} = await grabbing();
    shell.leaderState = 'stopped';
    await shell.pass(1000);
    shell.focused = {id: 3, pid: 300, browser: false, frame: {x: 0, y: 0, width: 500, height: 400}};
    service.focusChanged();
    shell.continueLeader();
    await shell.pass(1000);
    assert.equal(shell.grabbed.size, 0);
    assert.equal(service.grab, null);
  });

  await t.test('asked only while it holds grabs, and an error answer (an older Vexlo) is an answer', async () => {
    const {shell, service} = await leading();
    let asked = 0;
    shell.ping = () => (asked++, Promise.resolve(true));
    await shell.pass(2000);
    assert.equal(asked, 0, 'nothing asked without a grab');
    service.grabShortcuts(LEADER, BROWSER, SHORTCUTS);
    await shell.pass(3000);
    assert.ok(asked >= 9 && asked <= 10, `asked every 300 ms (${asked} times in 3 s)`);
    assert.equal(shell.grabbed.size, 3);
    service.resign(LEADER);
    const after = asked;
    await shell.pass(2000);
    assert.equal(asked, after, 'nothing asked once it resigned');
    assert.equal(shell.timers.size, 0);
  });
});

test('what the limits are pinned to', () => {
  assert.deepEqual(LIMITS.panels, ['Vexlo switcher', 'Vexlo toast'], 'Vexlo\'s two panels and no more');
});
