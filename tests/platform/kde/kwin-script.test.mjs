// Our KWin script (native-host/platform/kde/vexlo.kwin.js) inside a
// stand-in for KWin's scripting: the workspace's signals, windows whose
// frames move, and every call the script makes to its process over D-Bus.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {fileURLToPath} from 'node:url';
import vm from 'node:vm';

const source = readFileSync(fileURLToPath(new URL('../../../native-host/platform/kde/vexlo.kwin.js', import.meta.url)), 'utf8');
const PID = 4100;

// A signal as KWin's scripting offers it: connect, disconnect, and emit for the test.
function signal() {
  const handlers = [];
  const emit = (...args) => handlers.slice().forEach((handler) => handler(...args));
  emit.connect = (handler) => handlers.push(handler);
  emit.disconnect = (handler) => {
    const at = handlers.indexOf(handler);
    if (at >= 0) handlers.splice(at, 1);
  };
  emit.count = () => handlers.length;
  return emit;
}

function window(id, {pid = 4083, caption = `window ${id}`, x = 0, y = 0} = {}) {
  return {
    internalId: `{${id}}`, pid, resourceClass: 'c', caption, deleted: false, active: false,
    frameGeometry: {x, y, width: 800, height: 600},
    frameGeometryChanged: signal(),
  };
}

// Loads the script as the process would: its markers replaced.
function load() {
  const calls = [];
  // Setting the active window activates it, as in KWin.
  let active = null;
  const workspace = {
    windowActivated: signal(),
    windowAdded: signal(),
    windowRemoved: signal(),
    get activeWindow() {
      return active;
    },
    set activeWindow(w) {
      if (active) active.active = false;
      active = w;
      if (w) w.active = true;
      workspace.windowActivated(w);
    },
  };
  const answers = [];
  const callDBus = (service, path, iface, method, argument, answer) => {
    calls.push({service, method, data: JSON.parse(argument)});
    if (answer) answers.push(answer);
  };
  const text = source.replace('@VEXLO_SERVICE@', ':1.42').replace('@VEXLO_PID@', String(PID));
  vm.runInNewContext(text, {workspace, callDBus, JSON});
  const activate = (w) => {
    workspace.activeWindow = w;
  };
  const move = (w, x) => {
    w.frameGeometry = {...w.frameGeometry, x};
    w.frameGeometryChanged();
  };
  const taken = () => calls.splice(0);
  return {workspace, activate, move, taken, answers};
}

test('the front window is reported, and only it while it is in front', () => {
  const kwin = load();
  assert.deepEqual(kwin.taken(), [{service: ':1.42', method: 'front', data: {}}], 'nothing active at the start');
  const chromium = window('c'), terminal = window('t', {pid: 3900});
  // Focus goes back and forth many times.
  for (let i = 0; i < 5; i++) {
    kwin.activate(chromium);
    kwin.activate(terminal);
  }
  kwin.activate(chromium);
  assert.equal(kwin.taken().length, 11);
  kwin.move(terminal, 300);
  assert.deepEqual(kwin.taken(), [], 'a window that lost the focus is not followed');
  kwin.move(chromium, 120);
  assert.deepEqual(kwin.taken().map((c) => [c.method, c.data.id, c.data.x]), [['front', '{c}', 120]], 'once per move');
  assert.equal(chromium.frameGeometryChanged.count(), 1);
  assert.equal(terminal.frameGeometryChanged.count(), 0);
  kwin.activate(null);
  assert.deepEqual(kwin.taken(), [{service: ':1.42', method: 'front', data: {}}]);
  assert.equal(chromium.frameGeometryChanged.count(), 0);
});

test('our panels are placed where the process asks, above the others, and hand the focus back', () => {
  const kwin = load();
  const chromium = window('c');
  kwin.activate(chromium);
  kwin.taken();
  const panel = window('p', {pid: PID, caption: 'Vexlo switcher'});
  const someoneElses = window('q', {pid: 4200, caption: 'Vexlo switcher'});
  kwin.workspace.windowAdded(someoneElses);
  assert.deepEqual(kwin.taken(), [], 'another process\'s panel is its own script\'s');
  kwin.workspace.windowAdded(panel);
  assert.deepEqual([panel.keepAbove, panel.skipTaskbar, panel.skipPager, panel.skipSwitcher], [true, true, true, true]);
  assert.deepEqual(kwin.taken().map((c) => c.method), ['panelMapped']);
  // KWin activates a window that maps; the panel gives the focus back.
  kwin.activate(panel);
  assert.equal(kwin.workspace.activeWindow, chromium);
  kwin.answers.shift()(JSON.stringify({x: 200, y: 300, width: 716, height: 200}));
  assert.deepEqual({...panel.frameGeometry}, {x: 200, y: 300, width: 716, height: 200});
  assert.deepEqual(kwin.taken().map((c) => c.method), ['front', 'panelPlaced']);
});

test('during a switch our key surface keeps the keyboard from a panel, and when it goes the browser gets it back', () => {
  const kwin = load();
  const chromium = window('c');
  kwin.activate(chromium);
  // The watch's layer surface takes the keyboard for a switch.
  const keys = window('k', {pid: PID, caption: ''});
  kwin.activate(keys);
  const strip = window('p', {pid: PID, caption: 'Vexlo switcher'});
  kwin.workspace.windowAdded(strip);
  kwin.activate(strip);
  assert.equal(kwin.workspace.activeWindow, strip, 'the key surface takes it back itself');
  // Our process stops answering: its key surface is cut off and goes, the strip stays.
  keys.deleted = true;
  kwin.workspace.windowRemoved(keys);
  assert.equal(kwin.workspace.activeWindow, chromium);
  // The same when KWin activates the strip once the surface is gone.
  const keys2 = window('k2', {pid: PID, caption: ''});
  kwin.activate(keys2);
  keys2.deleted = true;
  kwin.activate(strip);
  assert.equal(kwin.workspace.activeWindow, chromium);
});
