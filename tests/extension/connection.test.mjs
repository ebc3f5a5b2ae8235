// The channel's reconnection, the popup's status, and the tab order.
import {test} from 'node:test';
import assert from 'node:assert/strict';

import {NativeConnection, guessBundleId, initialStatus, nextStatus} from '../../extension/lib/connection.js';
import {MruOrder} from '../../extension/lib/mru.js';
import {FakeClock} from './fakes.mjs';

// A port whose far end the test plays.
function fakePort() {
  const listeners = {message: [], disconnect: []};
  return {
    posted: [],
    postMessage(m) {
      this.posted.push(m);
    },
    onMessage: {addListener: (fn) => listeners.message.push(fn)},
    onDisconnect: {addListener: (fn) => listeners.disconnect.push(fn)},
    deliver: (m) => listeners.message.forEach((fn) => fn(m)),
    drop: () => listeners.disconnect.forEach((fn) => fn()),
  };
}

function connection() {
  const clock = new FakeClock();
  const ports = [];
  const events = [];
  const c = new NativeConnection({
    connectNative: (name) => {
      events.push(`connect ${name} at ${clock.time}`);
      const port = fakePort();
      ports.push(port);
      return port;
    },
    lastError: () => 'Native host has exited.',
    setTimer: clock.setTimer,
    register: () => ({action: 'register', bundleId: 'org.chromium.Chromium', extensionVersion: '1.0.0'}),
    onMessage: (m) => events.push(`message ${m.action}`),
    onDisconnect: (reason) => events.push(`lost: ${reason}`),
  });
  return {clock, ports, events, c};
}

test('every connection registers; losses are retried with growing pauses, reset once the host answers', async () => {
  const {clock, ports, events, c} = connection();
  c.start();
  assert.deepEqual(ports[0].posted, [{action: 'register', bundleId: 'org.chromium.Chromium', extensionVersion: '1.0.0'}]);
  for (let i = 0; i < 3; i++) {
    ports.at(-1).drop();
    await clock.advance(10_000);
  }
  ports.at(-1).deliver({action: 'ready'});
  ports.at(-1).drop();
  await clock.advance(10_000);
  assert.deepEqual(events, [
    'connect com.vexlo.native at 0',
    'lost: Native host has exited.',
    'connect com.vexlo.native at 500',
    'lost: Native host has exited.',
    'connect com.vexlo.native at 11000', // 10000 + 1000
    'lost: Native host has exited.',
    'connect com.vexlo.native at 22000',
    'message ready',
    'lost: Native host has exited.',
    'connect com.vexlo.native at 30500',
  ]);
  assert.ok(ports.every((p) => p.posted[0].action === 'register'));
  assert.equal(c.post({action: 'ping'}), true);
});

test('the pause stops growing at thirty seconds, and nothing is sent while away', async () => {
  const {clock, ports, c} = connection();
  c.start();
  for (let i = 0; i < 10; i++) {
    ports.at(-1).drop();
    assert.equal(c.post({action: 'ping'}), false);
    await clock.advance(30_000);
    assert.equal(ports.length, i + 2, `reconnected within 30 s after loss ${i + 1}`);
  }
  assert.equal(c.retryMs, 30_000);
});

test('the popup status follows the channel', () => {
  let s = initialStatus;
  const step = (event) => (s = nextStatus(s, event));
  step({type: 'connected'});
  step({type: 'message', message: {action: 'registered', bundleId: 'org.chromium.Chromium', shortcuts: {tabSwitch: 'Ctrl+Tab', copyUrl: 'Shift+Super+C'}}});
  assert.deepEqual(s, {connected: true, bundleId: 'org.chromium.Chromium', shortcuts: {tabSwitch: 'Ctrl+Tab', copyUrl: 'Shift+Super+C'}, noKeyboardHook: false, keyboardMissing: '', error: ''});
  step({type: 'message', message: {action: 'error_no_accessibility'}});
  assert.equal(s.noKeyboardHook, true);
  assert.equal(s.keyboardMissing, '', 'nothing named: the X11 explanation');
  step({type: 'message', message: {action: 'error_no_accessibility', missing: 'Vexlo\'s GNOME Shell extension is not running'}});
  assert.equal(s.keyboardMissing, 'Vexlo\'s GNOME Shell extension is not running');
  step({type: 'message', message: {action: 'error_no_accessibility', missing: 'x'.repeat(5000)}});
  assert.equal(s.keyboardMissing.length, 300, 'held to a popup\'s worth');
  step({type: 'message', message: {action: 'pong'}});
  assert.equal(s.noKeyboardHook, true);
  step({type: 'message', message: {action: 'keyboard_ready'}});
  assert.equal(s.noKeyboardHook, false, 'the part that was missing is back');
  assert.equal(s.keyboardMissing, '');
  step({type: 'message', message: {action: 'error_no_accessibility', missing: 'again'}});
  step({type: 'disconnected', reason: 'Specified native messaging host not found.'});
  assert.deepEqual(s, {
    connected: false,
    bundleId: 'org.chromium.Chromium',
    shortcuts: {tabSwitch: 'Ctrl+Tab', copyUrl: 'Shift+Super+C'},
    noKeyboardHook: false,
    keyboardMissing: '',
    error: 'Specified native messaging host not found.',
  });
  step({type: 'connected'});
  assert.equal(s.error, '');
  assert.deepEqual(s.shortcuts, {tabSwitch: 'Ctrl+Tab', copyUrl: 'Shift+Super+C'}, 'labels stay until the new registration');
});

test('the browser as the extension can tell', () => {
  const brands = (...names) => names.map((brand) => ({brand, version: '1'}));
  const cases = [
    [brands('Chromium', 'Not.A/Brand'), 'Mozilla/5.0 Chrome/120', 'org.chromium.Chromium'],
    [brands('Google Chrome', 'Chromium'), '', 'com.google.Chrome'],
    [brands('Microsoft Edge', 'Chromium'), '', 'com.microsoft.edgemac'],
    [brands('Brave', 'Chromium'), '', 'com.brave.Browser'],
    [brands('Opera GX', 'Opera', 'Chromium'), '', 'com.operasoftware.OperaGX'],
    [brands('Chromium'), 'Mozilla/5.0 Chrome/120 Vivaldi/6.5', 'com.vivaldi.Vivaldi'],
    [undefined, 'Mozilla/5.0 Chrome/120 OPR/105', 'com.operasoftware.Opera'],
    [undefined, undefined, 'org.chromium.Chromium'],
  ];
  for (const [b, ua, id] of cases) assert.equal(guessBundleId(b, ua), id, `${ua}`);
});

test('most-recently-used order, per window and across windows', () => {
  const mru = new MruOrder([3, 'x', 1, 3, 2.5]);
  assert.deepEqual(mru.ids, [3, 1], 'stored junk and repeats dropped');
  mru.touch(5);
  mru.touch(1);
  mru.touch(7);
  mru.replace(5, 6);
  mru.remove(3);
  assert.deepEqual(mru.ids, [7, 1, 6]);
  mru.retain([1, 6, 9]);
  assert.deepEqual(mru.ids, [1, 6]);

  const tabs = [
    {id: 9, windowId: 2, index: 0},
    {id: 8, windowId: 1, index: 2},
    {id: 6, windowId: 2, index: 1},
    {id: 4, windowId: 1, index: 1},
    {id: 1, windowId: 1, index: 0},
  ];
  assert.deepEqual(mru.order(tabs).map((t) => t.id), [1, 6, 4, 8, 9]);
  assert.deepEqual(mru.order(tabs.filter((t) => t.windowId === 2)).map((t) => t.id), [6, 9]);
});
