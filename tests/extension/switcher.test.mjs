// The switch as the program's key events drive it, against a fake browser.
import {test} from 'node:test';
import assert from 'node:assert/strict';

import {MruOrder} from '../../extension/lib/mru.js';
import {PREPARE_AFTER_MS, SwitchController, firstSelection, stepSelection} from '../../extension/lib/switcher.js';
import {FakeBrowser, FakeClock} from './fakes.mjs';

// Window 1 holds 11-14 with 13 in front, window 2 holds 21-22; 12 was never visited.
function setup({now, clock} = {}) {
  const browser = new FakeBrowser(
    {
      1: [
        {id: 11, title: 'Eleven', url: 'http://a.test/11'},
        {id: 12, title: 'Twelve', url: 'http://a.test/12'},
        {id: 13, title: 'Thirteen', url: 'http://a.test/13', active: true},
        {id: 14, title: 'Fourteen', url: 'http://a.test/14'},
      ],
      2: [
        {id: 21, title: 'Twenty-one', url: 'http://b.test/21', active: true},
        {id: 22, title: 'Twenty-two', url: 'http://b.test/22'},
      ],
    },
    1,
  );
  const sent = [];
  const controller = new SwitchController({
    api: browser.api,
    mru: new MruOrder([13, 21, 11, 14, 22]),
    thumbnailOf: (id) => (id === 11 ? 'data:image/jpeg;base64,AAAA' : undefined),
    send: (message) => sent.push(message),
    now: now ?? clock?.now,
    setTimer: clock?.setTimer,
    clearTimer: clock?.clearTimer,
  });
  return {browser, sent, controller};
}

// Sent messages in short: "show 13,11,14,12 @1", "select 2", "hide", "url …".
function brief(message) {
  switch (message.action) {
    case 'show_switcher':
      return `show ${message.tabs.map((t) => t.id).join(',')} @${message.selectedIndex}`;
    case 'update_selection':
      return `select ${message.selectedIndex}`;
    case 'hide_switcher':
      return 'hide';
    case 'url_copied':
      return `url ${message.url}`;
    case 'prepare_switcher':
      return `prepare ${message.tabs.map((t) => t.id + (t.thumbnail ? '*' : '')).join(',')} @${message.selectedIndex}`;
    case 'add_thumbnails':
      return `thumbnails ${message.thumbnails.map((t) => t.id).join(',')}`;
    case 'reveal_switcher':
      return `reveal @${message.selectedIndex}`;
    default:
      return message.action;
  }
}

const next = (showUI, currentWindowOnly = true) => ({action: 'cycle_next', show_ui: showUI, current_window_only: currentWindowOnly});
const prev = (showUI, currentWindowOnly = true) => ({action: 'cycle_prev', show_ui: showUI, current_window_only: currentWindowOnly});
const requestShow = {action: 'request_show_ui', current_window_only: true};
const end = {action: 'end_switch'};

test('the key events choose and activate a tab', async (t) => {
  const rows = [
    {name: 'quick press and release goes to the previous tab unseen', messages: [next(false), end], sent: ['hide'], active: 11},
    {
      name: 'held: shown after the delay, then moved, released',
      messages: [next(false), requestShow, next(true), end],
      sent: ['show 13,11,14,12 @1', 'select 2', 'hide'],
      active: 14,
    },
    {
      name: 'a second press before the delay shows the list itself',
      messages: [next(false), next(true), requestShow, end],
      sent: ['show 13,11,14,12 @2', 'hide'],
      active: 14,
    },
    {name: 'backwards starts at the least recent', messages: [prev(false), requestShow, prev(true), end], sent: ['show 13,11,14,12 @3', 'select 2', 'hide'], active: 14},
    {name: 'the selection wraps round', messages: [next(true), next(true), next(true), next(true), end], sent: ['show 13,11,14,12 @1', 'select 2', 'select 3', 'select 0', 'hide'], active: 13},
    {name: 'backwards wraps to the front', messages: [prev(true), prev(true), prev(true), prev(true), end], sent: ['show 13,11,14,12 @3', 'select 2', 'select 1', 'select 0', 'hide'], active: 13},
    {
      name: 'across windows the other window is focused',
      messages: [next(false, false), requestShow, end],
      sent: ['show 13,21,11,14,22,12 @1', 'hide'],
      active: 21,
      focused: 2,
    },
    {name: 'a show request outside a switch does nothing', messages: [requestShow], sent: [], active: 13},
    {name: 'a release outside a switch only hides', messages: [end], sent: ['hide'], active: 13},
    {name: 'a second show request does not resend the list', messages: [next(false), requestShow, requestShow, end], sent: ['show 13,11,14,12 @1', 'hide'], active: 11},
    {name: 'copying the address', messages: [{action: 'copy_url'}], sent: ['url http://a.test/13'], active: 13},
    // Another browser of the same kind is in front: the keys are its own.
    {name: 'behind another browser a switch is not started', messages: [next(false), requestShow, next(true), end], sent: [], active: 13, behind: true},
    {name: 'behind another browser the address is not copied', messages: [{action: 'copy_url'}], sent: [], active: 13, behind: true},
    {name: 'the host\'s own messages are not key events', messages: [{action: 'ready'}, {action: 'pong'}, {action: 'registered', bundleId: 'x'}], sent: [], active: 13},
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const {browser, sent, controller} = setup();
      if (row.behind) browser.inFront = false;
      // Not awaited one by one: messages arrive back to back.
      for (const message of row.messages) controller.receive(message);
      await controller.receive({action: 'noop'});
      assert.deepEqual(sent.map(brief), row.sent);
      assert.equal(browser.activeTabId(), row.active);
      assert.equal(browser.focusedWindowId, row.focused ?? 1);
    });
  }
});

test('the list carries titles, addresses, favicons and the thumbnails there are', async () => {
  const {sent, controller} = setup();
  await controller.receive(next(true));
  const [shown] = sent;
  assert.deepEqual(shown.tabs[1], {id: 11, title: 'Eleven', url: 'http://a.test/11', favIconUrl: '', thumbnail: 'data:image/jpeg;base64,AAAA'});
  assert.equal(shown.tabs[0].thumbnail, undefined);
  assert.equal(shown.tabs[0].title, 'Thirteen');
});

test('a tab closed during the switch: the overlay still goes, the next switch works', async () => {
  const {browser, sent, controller} = setup();
  await controller.receive(next(true));
  browser.close(11);
  await controller.receive(end);
  assert.deepEqual(sent.map(brief), ['show 13,11,14,12 @1', 'hide']);
  await controller.receive(next(false));
  await controller.receive(end);
  assert.equal(browser.activeTabId(), 14);
});

test('a new connection forgets the switch in progress', async () => {
  const {browser, sent, controller} = setup();
  await controller.receive(next(true));
  controller.reset();
  await controller.receive(requestShow);
  await controller.receive(end);
  assert.deepEqual(sent.map(brief), ['show 13,11,14,12 @1', 'hide']);
  assert.equal(browser.activeTabId(), 13);
});

test('a switch left without its release is dropped after a while without key events', async () => {
  let time = 0;
  const {browser, sent, controller} = setup({now: () => time});
  await controller.receive(next(true)); // the release never comes
  time += 14_000;
  await controller.receive(next(true)); // still the same switch
  time += 16_000;
  await controller.receive(next(false)); // a new one
  await controller.receive(requestShow);
  await controller.receive(end);
  assert.deepEqual(sent.map(brief), ['show 13,11,14,12 @1', 'select 2', 'show 13,11,14,12 @1', 'hide']);
  assert.equal(browser.activeTabId(), 11);
});

test('the front tab heads the list even when the order has not caught up with it', async () => {
  const {browser, sent, controller} = setup();
  await browser.api.tabs.update(12, {active: true}); // no activation event seen
  await controller.receive(next(true));
  assert.equal(brief(sent[0]), 'show 12,13,11,14 @1');
});

test('selection arithmetic', () => {
  const cases = [
    // [count, action, first, step from first]
    [0, 'cycle_next', 0, 0],
    [1, 'cycle_next', 0, 0],
    [1, 'cycle_prev', 0, 0],
    [2, 'cycle_next', 1, 0],
    [2, 'cycle_prev', 1, 0],
    [5, 'cycle_next', 1, 2],
    [5, 'cycle_prev', 4, 3],
  ];
  for (const [count, action, first, stepped] of cases) {
    assert.equal(firstSelection(count, action), first, `${action} of ${count}`);
    assert.equal(stepSelection(first, count, action), stepped, `${action} of ${count}, second press`);
  }
});

test('a switch started in front is finished even when the focus has moved meanwhile', async () => {
  const {browser, sent, controller} = setup();
  await controller.receive(next(false));
  browser.inFront = false; // e.g. the overlay or another window took the focus
  await controller.receive(requestShow);
  await controller.receive(next(true));
  await controller.receive(end);
  assert.deepEqual(sent.map(brief), ['show 13,11,14,12 @1', 'select 2', 'hide']);
  assert.equal(browser.activeTabId(), 14);
});

// A host whose "registered" reply offers to prepare the strip gets the list
// while Control is still held; the time between the key events decides.
test('a host that prepares the strip: the list goes ahead, the strip is revealed', async (t) => {
  const registered = {action: 'registered', bundleId: 'org.chromium.Chromium', capabilities: ['prepare_switcher']};
  const wait = (ms) => ({wait: ms});
  const rows = [
    {name: 'a quick press sends nothing large', steps: [next(false), wait(PREPARE_AFTER_MS - 1), end], sent: ['hide'], active: 11},
    {
      name: 'a held press: prepared during the delay, revealed by the show request',
      steps: [next(false), wait(PREPARE_AFTER_MS), requestShow, next(true), end],
      sent: ['prepare 13,11*,14,12 @1', 'reveal @1', 'select 2', 'hide'],
      active: 14,
    },
    {
      name: 'released after the list went, before the strip showed',
      steps: [next(false), wait(PREPARE_AFTER_MS + 20), end],
      sent: ['prepare 13,11*,14,12 @1', 'hide'],
      active: 11,
    },
    {
      name: 'a second press before the list went: prepared and revealed at once',
      steps: [next(false), wait(10), next(true), wait(PREPARE_AFTER_MS), end],
      sent: ['prepare 13,11*,14,12 @2', 'reveal @2', 'hide'],
      active: 14,
    },
    {
      name: 'a show request before the list went',
      steps: [next(false), requestShow, wait(PREPARE_AFTER_MS), end],
      sent: ['prepare 13,11*,14,12 @1', 'reveal @1', 'hide'],
      active: 11,
    },
    {
      name: 'a host without the offer gets the list when the strip is to show',
      registered: {action: 'registered', bundleId: 'org.chromium.Chromium', shortcuts: {}},
      steps: [next(false), wait(PREPARE_AFTER_MS), requestShow, end],
      sent: ['show 13,11,14,12 @1', 'hide'],
      active: 11,
    },
    {
      name: 'a new connection forgets the offer',
      steps: [{reset: true}, next(false), wait(PREPARE_AFTER_MS), requestShow, end],
      sent: ['show 13,11,14,12 @1', 'hide'],
      active: 11,
    },
    {
      name: 'behind another browser nothing goes',
      behind: true,
      steps: [next(false), wait(PREPARE_AFTER_MS), requestShow, end],
      sent: [],
      active: 13,
    },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const clock = new FakeClock();
      const {browser, sent, controller} = setup({clock});
      if (row.behind) browser.inFront = false;
      await controller.receive(row.registered ?? registered);
      for (const step of row.steps) {
        if (step.wait !== undefined) await clock.advance(step.wait);
        else if (step.reset) controller.reset();
        else controller.receive(step);
      }
      await controller.receive({action: 'noop'});
      await clock.advance(1000);
      assert.deepEqual(sent.map(brief), row.sent);
      assert.equal(browser.activeTabId(), row.active);
    });
  }
});

// On some desktops a window of the desktop's takes the keyboard the moment
// the switch key is pressed (to see Control go up), and the browser reports
// itself unfocused before the switch's first message arrives. The host says
// when the leader saw this browser's window in front at the press.
test('a switch the host saw begin in this browser is acted on, though its window lost the focus since', async () => {
  const rows = [
    {name: 'the host saw our window in front', message: {...next(false), in_front: true}, sent: ['hide'], active: 11},
    {name: 'the host says nothing: our own focus decides', message: next(false), sent: [], active: 13},
    {name: 'not a yes', message: {...next(false), in_front: 'true'}, sent: [], active: 13},
  ];
  for (const row of rows) {
    const {browser, sent, controller} = setup();
    browser.inFront = false;
    await controller.receive(row.message);
    await controller.receive(end);
    assert.deepEqual(sent.map(brief), row.sent, row.name);
    assert.equal(browser.activeTabId(), row.active, row.name);
  }
});
