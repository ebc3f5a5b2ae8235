// The GNOME Shell extension's service without the Shell: a fake Shell that
// records what was grabbed, emitted and shown, with a clock for the poll.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';

import {CONTROL, POLL_INTERVAL_MS, SHIFT, SUPER, VexloService, modifierBits} from '../../gnome-shell-extension/service.js';

const root = new URL('../../', import.meta.url);
const CLUTTER = {shift: 1, control: 4, super: 1 << 26};

function fakeShell() {
  const shell = {
    version: '3.7.5',
    focused: {id: 7, pid: 100},
    mask: 0,
    grabbed: new Map(), // action -> accelerator
    nextAction: 1,
    refused: new Set(),
    emitted: [],
    shown: new Map(),
    clipboard: null,
    timers: new Set(),
    watches: new Map(), // name -> [vanished]
    focus: () => shell.focused,
    windows: () => [{id: 7, pid: 100, x: 10.4, y: 20, width: 800, height: 600, focused: true}],
    grabAccelerator(accelerator) {
      if (shell.refused.has(accelerator)) return 0;
      const action = shell.nextAction++;
      shell.grabbed.set(action, accelerator);
      return action;
    },
    ungrabAccelerator: (action) => shell.grabbed.delete(action),
    modifiers: () => shell.mask,
    every(ms, tick) {
      const timer = {ms, tick, cancel: () => shell.timers.delete(timer)};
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
    showPanel: (name, geometry, image) => shell.shown.set(name, {geometry, image}),
    hidePanel: (name) => shell.shown.delete(name),
    setClipboard: (text) => (shell.clipboard = text),
    // Test controls.
    vanish(name) {
      for (const watch of [...(shell.watches.get(name) || [])]) watch.vanished();
    },
    advance(ms) {
      for (let t = 0; t < ms; t += POLL_INTERVAL_MS) for (const timer of [...shell.timers]) timer.tick();
    },
    accelerators: () => [...shell.grabbed.values()].sort(),
  };
  return shell;
}

const SHORTCUTS = [['<Control>0x17', CONTROL], ['<Control><Shift>0x17', CONTROL], ['<Shift><Super>0x36', 0]];

function leading() {
  const shell = fakeShell();
  const service = new VexloService(shell);
  service.lead(':1.5');
  return {shell, service};
}

test('grabs follow the focus: only while the named process has it', async (t) => {
  const cases = [
    {name: 'the focused process', pid: 100, focus: {id: 7, pid: 100}, granted: 3, grabbed: 3},
    {name: 'another process in front', pid: 200, focus: {id: 7, pid: 100}, granted: 0, grabbed: 0},
    {name: 'nothing focused (the overview)', pid: 100, focus: null, granted: 0, grabbed: 0},
    {name: 'an accelerator the Shell refuses', pid: 100, focus: {id: 7, pid: 100}, refuse: '<Shift><Super>0x36', granted: 2, grabbed: 2},
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const {shell, service} = leading();
      shell.focused = c.focus;
      if (c.refuse) shell.refused.add(c.refuse);
      assert.equal(service.grabShortcuts(':1.5', c.pid, SHORTCUTS), c.granted);
      assert.equal(shell.grabbed.size, c.grabbed);
    });
  }

  await t.test('the focus moving to another process drops them at once, and the leader hears of it', () => {
    const {shell, service} = leading();
    service.grabShortcuts(':1.5', 100, SHORTCUTS);
    shell.focused = {id: 9, pid: 100}; // another window of the same browser
    service.focusChanged();
    assert.equal(shell.grabbed.size, 3);
    shell.focused = {id: 3, pid: 300};
    service.focusChanged();
    assert.equal(shell.grabbed.size, 0);
    assert.deepEqual(shell.emitted, [[':1.5', 'FocusChanged', 9, 100], [':1.5', 'FocusChanged', 3, 300]]);
  });

  await t.test('a new grab replaces the old one', () => {
    const {shell, service} = leading();
    service.grabShortcuts(':1.5', 100, SHORTCUTS);
    service.grabShortcuts(':1.5', 100, [['<Alt>0x17', 0]]);
    assert.deepEqual(shell.accelerators(), ['<Alt>0x17']);
  });
});

test('only the leader grabs, and its grabs go with it', async (t) => {
  await t.test('a caller that did not lead is refused', () => {
    const {shell, service} = leading();
    assert.throws(() => service.grabShortcuts(':1.9', 100, SHORTCUTS), {dbusName: 'com.vexlo.GnomeShell1.Error.NotLeader'});
    assert.equal(shell.grabbed.size, 0);
  });

  const endings = [
    ['the leader vanishing from the bus (a crash)', (shell) => shell.vanish(':1.5')],
    ['the leader resigning', (shell, service) => service.resign(':1.5')],
    ['another process leading', (shell, service) => service.lead(':1.8')],
    ['the extension disabled', (shell, service) => service.destroy()],
  ];
  for (const [name, end] of endings) {
    await t.test(name, () => {
      const {shell, service} = leading();
      service.grabShortcuts(':1.5', 100, SHORTCUTS);
      shell.mask = CLUTTER.control;
      service.acceleratorActivated(1);
      assert.equal(shell.timers.size, 1);
      end(shell, service);
      assert.equal(shell.grabbed.size, 0, 'nothing grabbed');
      assert.equal(shell.timers.size, 0, 'no poll');
      assert.equal(service.leader?.name === ':1.5', false);
    });
  }

  await t.test('someone else resigning changes nothing', () => {
    const {shell, service} = leading();
    service.grabShortcuts(':1.5', 100, SHORTCUTS);
    service.resign(':1.9');
    assert.equal(shell.grabbed.size, 3);
  });

  await t.test('lead answers with the focused window', () => {
    const shell = fakeShell();
    assert.deepEqual(new VexloService(shell).lead(':1.5'), [7, 100]);
    shell.focused = null;
    assert.deepEqual(new VexloService(shell).lead(':1.5'), [0, 0]);
  });
});

test('a switch: the key, then every modifier change until Control is up', async (t) => {
  await t.test('held, Tab again, Shift on and off, Control released', () => {
    const {shell, service} = leading();
    service.grabShortcuts(':1.5', 100, SHORTCUTS);
    shell.mask = CLUTTER.control;
    service.acceleratorActivated(1);
    shell.advance(20);
    service.acceleratorActivated(1); // Tab again: still one poll
    assert.equal(shell.timers.size, 1);
    shell.mask = CLUTTER.control | CLUTTER.shift;
    shell.advance(POLL_INTERVAL_MS);
    shell.mask = CLUTTER.control;
    shell.advance(POLL_INTERVAL_MS);
    shell.mask = 0;
    shell.advance(POLL_INTERVAL_MS);
    assert.deepEqual(shell.emitted, [
      [':1.5', 'Activated', 0],
      [':1.5', 'Activated', 0],
      [':1.5', 'ModifiersChanged', CONTROL | SHIFT],
      [':1.5', 'ModifiersChanged', CONTROL],
      [':1.5', 'ModifiersChanged', 0],
    ]);
    assert.equal(shell.timers.size, 0, 'the poll ends with the release');
  });

  await t.test('Control released before the key reached the Shell: reported at once', () => {
    const {shell, service} = leading();
    service.grabShortcuts(':1.5', 100, SHORTCUTS);
    shell.mask = 0;
    service.acceleratorActivated(1);
    // The mask at the press is read with the press: Control up already.
    assert.deepEqual(shell.emitted, [[':1.5', 'Activated', 0]]);
    assert.equal(shell.timers.size, 0);
  });

  await t.test('a shortcut without a release to follow starts no poll', () => {
    const {shell, service} = leading();
    service.grabShortcuts(':1.5', 100, SHORTCUTS);
    shell.mask = CLUTTER.super | CLUTTER.shift;
    service.acceleratorActivated(3);
    assert.deepEqual(shell.emitted, [[':1.5', 'Activated', 2]]);
    assert.equal(shell.timers.size, 0);
  });

  await t.test('an action that is not ours, or keys after the grab was dropped, say nothing', () => {
    const {shell, service} = leading();
    service.grabShortcuts(':1.5', 100, SHORTCUTS);
    service.acceleratorActivated(42);
    shell.focused = {id: 3, pid: 300};
    service.focusChanged();
    service.acceleratorActivated(1);
    assert.deepEqual(shell.emitted.filter(([, signal]) => signal !== 'FocusChanged'), []);
  });
});

test('modifier bits from Clutter\'s mask', () => {
  assert.equal(modifierBits(CLUTTER.control | (1 << 1) | (1 << 4)), CONTROL, 'Caps Lock and Num Lock dropped');
  assert.equal(modifierBits(CLUTTER.super | CLUTTER.shift), SUPER | SHIFT);
  assert.equal(modifierBits(1 << 6), SUPER, 'Mod4 is Super');
});

test('panels: shown as sent, hidden by their owner, gone with it', async (t) => {
  const pixels = new Uint8Array(20 * 10 * 4);
  const show = (service, owner, name = 'switcher') => service.showPanel(owner, name, [100, 200, 20, 10], [20, 10, 80], pixels);

  await t.test('shown, then hidden', () => {
    const {shell, service} = leading();
    show(service, ':1.7');
    assert.deepEqual(shell.shown.get('switcher').geometry, {x: 100, y: 200, width: 20, height: 10});
    service.hidePanel(':1.7', 'switcher');
    assert.equal(shell.shown.size, 0);
  });

  await t.test('its owner killed: its panels go, another\'s stay', () => {
    const {shell, service} = leading();
    show(service, ':1.7');
    show(service, ':1.8', 'toast');
    shell.vanish(':1.7');
    assert.deepEqual([...shell.shown.keys()], ['toast']);
  });

  await t.test('another process cannot hide it', () => {
    const {shell, service} = leading();
    show(service, ':1.7');
    service.hidePanel(':1.8', 'switcher');
    assert.equal(shell.shown.size, 1);
  });

  const bad = [
    ['pixels shorter than the rows', [20, 10, 80], new Uint8Array(799)],
    ['a stride shorter than a row', [20, 10, 40], pixels],
    ['an empty size', [0, 10, 80], pixels],
    ['a giant size', [20, 100000, 80], pixels],
  ];
  for (const [name, size, data] of bad) {
    await t.test(`refused: ${name}`, () => {
      const {shell, service} = leading();
      assert.throws(() => service.showPanel(':1.7', 'switcher', [0, 0, 20, 10], size, data), {dbusName: 'com.vexlo.GnomeShell1.Error.InvalidArgs'});
      assert.equal(shell.shown.size, 0);
    });
  }
});

test('the extension names the version of the Vexlo it belongs to and Shell versions it was tested on', () => {
  const metadata = JSON.parse(readFileSync(new URL('gnome-shell-extension/metadata.json', root), 'utf8'));
  const globals = readFileSync(new URL('native-host/core/Globals.h', root), 'utf8');
  assert.equal(metadata['version-name'], globals.match(/#define VEXLO_APP_VERSION "([^"]+)"/)[1]);
  assert.equal(metadata.uuid, 'vexlo@vexlo.com');
  assert.ok(metadata['shell-version'].every((v) => Number(v) >= 45), 'ES modules: Shell 45 and later');
});
