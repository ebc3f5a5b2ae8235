// Thumbnail capture pacing, the cache's bounds, and the scaling geometry.
import {test} from 'node:test';
import assert from 'node:assert/strict';

import {
  CaptureScheduler,
  CaptureTriggers,
  ThumbnailCache,
  base64FromBytes,
  coverRect,
  isCapturable,
  scaleToThumbnail,
} from '../../extension/lib/thumbnails.js';
import {FakeClock} from './fakes.mjs';

// pictures: where a capture that worked leaves its picture, by tab.
function scheduler({fail = () => false, pictures = new Map()} = {}) {
  const clock = new FakeClock();
  const captures = [];
  const s = new CaptureScheduler({
    now: clock.now,
    setTimer: clock.setTimer,
    minInterval: 550,
    settleDelay: 150,
    capture: async (request) => {
      captures.push({...request, at: clock.time});
      if (fail(request)) throw new Error('Cannot access contents of the page');
      pictures.set(request.tabId, 'picture');
    },
  });
  return {clock, captures, s, pictures};
}

test('captures wait for the page to settle and keep to the rate limit', async () => {
  const {clock, captures, s} = scheduler();
  s.request(1, 10);
  s.request(2, 20);
  s.request(3, 30);
  await clock.advance(5000);
  assert.deepEqual(captures.map((c) => [c.tabId, c.at]), [[1, 150], [2, 700], [3, 1250]]);
});

test('a newer request for the same window replaces the older one', async () => {
  const {clock, captures, s} = scheduler();
  s.request(1, 10);
  await clock.advance(100);
  s.request(2, 10); // the user moved on before the first capture ran
  s.request(3, 10);
  await clock.advance(5000);
  assert.deepEqual(captures.map((c) => [c.tabId, c.at]), [[3, 250]]);
});

test('a page that refuses capture is not asked again, and others still get theirs', async () => {
  const {clock, captures, s} = scheduler({fail: (r) => r.tabId === 1});
  s.request(1, 10);
  s.request(2, 20);
  await clock.advance(10_000);
  assert.deepEqual(captures.map((c) => c.tabId), [1, 2]);
});

test('a front tab whose capture failed is captured again when its window gains the focus', async (t) => {
  // The window is covered (GNOME's overview at log-in) until `uncovered`:
  // captures fail until then.
  const rig = () => {
    let covered = true;
    const {clock, captures, s, pictures} = scheduler({fail: () => covered});
    const triggers = new CaptureTriggers({scheduler: s, hasPicture: (tabId) => pictures.has(tabId)});
    return {clock, captures, pictures, triggers, uncover: () => (covered = false)};
  };
  const tab = (id, more = {}) => ({id, windowId: 10, active: true, status: 'complete', url: `https://example.org/${id}`, ...more});

  await t.test('failed under the overview, taken once the window has the focus', async () => {
    const {clock, captures, pictures, triggers, uncover} = rig();
    triggers.shown(tab(1));
    await clock.advance(1000);
    assert.equal(pictures.has(1), false);
    uncover();
    triggers.windowFocused(tab(1));
    await clock.advance(1000);
    assert.ok(pictures.has(1));
    assert.deepEqual(captures.map((c) => c.tabId), [1, 1]);
  });

  await t.test('within the capture rate', async () => {
    const {clock, captures, triggers, uncover} = rig();
    triggers.shown(tab(1));
    await clock.advance(200); // the failed capture ran at 150
    uncover();
    triggers.windowFocused(tab(1));
    await clock.advance(1000);
    assert.deepEqual(captures.map((c) => c.at), [150, 700]);
  });

  await t.test('a tab that has its picture, or cannot have one, is not taken again for the focus', async () => {
    const {clock, captures, triggers, uncover} = rig();
    uncover();
    triggers.shown(tab(1));
    await clock.advance(1000);
    triggers.windowFocused(tab(1));
    triggers.windowFocused(tab(2, {url: 'chrome://settings/'}));
    triggers.windowFocused(tab(3, {status: 'loading'}));
    triggers.windowFocused(null);
    await clock.advance(2000);
    assert.deepEqual(captures.map((c) => c.tabId), [1]);
  });
});

test('a closed tab is not captured', async () => {
  const {clock, captures, s} = scheduler();
  s.request(1, 10);
  s.forgetTab(1);
  await clock.advance(1000);
  assert.deepEqual(captures, []);
});

test('the cache keeps the most recent entries within both bounds', () => {
  const cache = new ThumbnailCache({maxEntries: 3, maxBytes: 100});
  cache.set(1, 'a'.repeat(30));
  cache.set(2, 'b'.repeat(30));
  cache.set(3, 'c'.repeat(30));
  cache.set(1, 'A'.repeat(30)); // stored again: now the newest
  cache.set(4, 'd'.repeat(30));
  assert.deepEqual([1, 2, 3, 4].map((id) => cache.get(id)?.[0]), ['A', undefined, 'c', 'd']);
  cache.set(5, 'e'.repeat(60)); // the byte bound evicts two
  assert.deepEqual([1, 3, 4, 5].map((id) => cache.get(id)?.[0]), [undefined, undefined, 'd', 'e']);
  assert.equal(cache.bytes, 90);
  cache.delete(4);
  assert.equal(cache.size, 1);
  assert.equal(cache.bytes, 60);
});

test('which pages can be captured', () => {
  const cases = [
    ['https://example.com/', true],
    ['http://127.0.0.1:8080/a', true],
    ['file:///tmp/x.html', true],
    ['chrome://settings/', false],
    ['chrome-extension://abc/popup.html', false],
    ['devtools://devtools/bundled/inspector.html', false],
    ['https://chromewebstore.google.com/detail/x', false],
    ['https://chrome.google.com/webstore/category/extensions', false],
    ['https://chrome.google.com/search', true],
    ['', false],
    [undefined, false],
  ];
  for (const [url, expected] of cases) assert.equal(isCapturable(url), expected, String(url));
});

test('the part of the page that fills the card', () => {
  const cases = [
    // wide page: full height, centred horizontally
    [1760, 584, {sx: 440, sy: 0, sw: 880, sh: 584}],
    // tall page: full width, the top of it
    [880, 1200, {sx: 0, sy: 0, sw: 880, sh: 584}],
    // the card's own shape
    [440, 292, {sx: 0, sy: 0, sw: 440, sh: 292}],
  ];
  for (const [w, h, rect] of cases) assert.deepEqual(coverRect(w, h), rect, `${w}x${h}`);
});

test('scaling draws the cover rectangle into a 440x292 JPEG', async () => {
  const drawn = [];
  const graphics = {
    fetch: async (url) => ({blob: async () => ({url})}),
    createImageBitmap: async () => ({width: 1760, height: 584, close() {}}),
    OffscreenCanvas: class {
      constructor(w, h) {
        drawn.push(['canvas', w, h]);
      }
      getContext() {
        return {drawImage: (...args) => drawn.push(['draw', ...args.slice(1)])};
      }
      async convertToBlob(options) {
        drawn.push(['encode', options.type]);
        return {arrayBuffer: async () => new Uint8Array([0xff, 0xd8, 0xff]).buffer};
      }
    },
  };
  assert.equal(await scaleToThumbnail('data:image/jpeg;base64,xx', graphics), 'data:image/jpeg;base64,/9j/');
  assert.deepEqual(drawn, [['canvas', 440, 292], ['draw', 440, 0, 880, 584, 0, 0, 440, 292], ['encode', 'image/jpeg']]);
});

test('Base64 of large byte arrays', () => {
  const bytes = new Uint8Array(200_000).map((_, i) => (i * 7919) & 0xff);
  assert.equal(base64FromBytes(bytes), Buffer.from(bytes).toString('base64'));
});
