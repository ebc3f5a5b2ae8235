// The "show_switcher" message under the host's frame limit.
import {test} from 'node:test';
import assert from 'node:assert/strict';

import {
  HOST_FRAME_LIMIT,
  buildAddThumbnails,
  buildPrepareSwitcher,
  buildShowSwitcher,
  byDistance,
  firstSeen,
  jsonBytes,
} from '../../extension/lib/tablist.js';

const bytesOf = (message) => new TextEncoder().encode(JSON.stringify(message)).length;

function tabs(count, extra = () => ({})) {
  return Array.from({length: count}, (_, i) => ({
    id: 1000 + i,
    title: `Tab ${i} <ünïcödé> & more`,
    url: `https://example.test/page/${i}`,
    favIconUrl: `https://example.test/favicon-${i}.png`,
    ...extra(i),
  }));
}

test('500 tabs with thumbnails: every title goes, thumbnails until the limit, nearest the selection first', () => {
  const list = tabs(500);
  const thumbnail = 'data:image/jpeg;base64,' + 'A/+B'.repeat(10000); // 40 kB each, 20 MB in all
  const message = buildShowSwitcher(list, 250, () => thumbnail);

  assert.ok(bytesOf(message) < HOST_FRAME_LIMIT, `${bytesOf(message)} bytes`);
  assert.ok(jsonBytes(JSON.stringify(message)) < HOST_FRAME_LIMIT, 'also with every escapable character escaped');
  assert.equal(message.tabs.length, 500);
  assert.deepEqual(message.tabs.map((t) => t.title), list.map((t) => t.title));
  assert.equal(message.selectedIndex, 250);
  const withThumbnail = message.tabs.flatMap((t, i) => (t.thumbnail ? [i] : []));
  assert.ok(withThumbnail.length > 200 && withThumbnail.length < 260, `${withThumbnail.length} thumbnails`);
  // A contiguous run around the selection.
  assert.ok(withThumbnail.includes(250));
  const spread = Math.max(...withThumbnail.map((i) => Math.abs(i - 250)));
  assert.equal(withThumbnail.length, 2 * spread + 1 - (withThumbnail.length % 2 === 0 ? 1 : 0));
  assert.equal(message.tabs[0].url, list[0].url, 'addresses stay while thumbnails make room');
});

test('huge addresses and favicons give way before any title', () => {
  const big = 'data:image/png;base64,' + 'Q'.repeat(100_000);
  const list = tabs(200, () => ({favIconUrl: big, url: 'https://example.test/?' + 'q'.repeat(20_000)}));
  const message = buildShowSwitcher(list, 0, () => undefined);
  assert.ok(jsonBytes(JSON.stringify(message)) < HOST_FRAME_LIMIT);
  assert.deepEqual(message.tabs.map((t) => t.title), list.map((t) => t.title));
  // Favicons of the far tabs went first; the selected one kept everything.
  assert.ok(message.tabs[0].favIconUrl === big && message.tabs[199].favIconUrl === big);
  assert.ok(message.tabs[100].favIconUrl === '');
  assert.ok(message.tabs.every((t, i) => t.url === list[i].url), 'addresses kept');
  assert.ok(message.tabs.every((t) => typeof t.url === 'string' && typeof t.favIconUrl === 'string'));
});

test('a small list is sent whole, in order, with members of the right types', () => {
  const list = [
    {id: 1, title: 'One', url: 'http://x.test/', favIconUrl: 'http://x.test/f.ico'},
    {id: 2, title: undefined, url: undefined, favIconUrl: undefined},
  ];
  assert.deepEqual(buildShowSwitcher(list, 1, (id) => (id === 1 ? 'data:image/jpeg;base64,AA==' : '')), {
    action: 'show_switcher',
    tabs: [
      {id: 1, title: 'One', url: 'http://x.test/', favIconUrl: 'http://x.test/f.ico', thumbnail: 'data:image/jpeg;base64,AA=='},
      {id: 2, title: '', url: '', favIconUrl: ''},
    ],
    selectedIndex: 1,
  });
});

test('order by distance from the selection, wrapping round', () => {
  assert.deepEqual(byDistance(0, 0), []);
  assert.deepEqual(byDistance(1, 0), [0]);
  assert.deepEqual(byDistance(5, 0), [0, 1, 4, 2, 3]);
  assert.deepEqual(byDistance(4, 3), [3, 0, 2, 1]);
});

test('prepared lists: the pictures of the cards seen first, then the others nearest the selection first', () => {
  const thumbnailOf = (id) => (id === 1007 ? undefined : `data:image/jpeg;base64,${id}`);
  const rows = [
    // [name, tabs, selected, pictures in the prepared list, then in add_thumbnails]
    // (tab 7 has none; the distance wraps round the list, as the selection does)
    ['the strip\'s leading cards', 20, 1, [0, 1, 2, 3, 4, 5], [19, 18, 17, 6, 16, 15, 8, 14, 9, 13, 10, 12, 11]],
    ['and the selected card out at the end', 20, 19, [19, 0, 1, 2, 3, 4, 5], [18, 17, 16, 15, 14, 13, 6, 12, 11, 8, 10, 9]],
    ['a short list goes whole', 4, 1, [0, 1, 2, 3], null],
  ];
  for (const [name, count, selected, first, rest] of rows) {
    const prepared = buildPrepareSwitcher(tabs(count), selected, thumbnailOf);
    assert.equal(prepared.action, 'prepare_switcher', name);
    assert.equal(prepared.selectedIndex, selected, name);
    assert.deepEqual(prepared.tabs.map((t) => t.title), tabs(count).map((t) => t.title), name);
    assert.deepEqual(new Set(prepared.tabs.flatMap((t, i) => (t.thumbnail ? [i] : []))), new Set(first), name);
    const more = buildAddThumbnails(prepared, thumbnailOf);
    assert.deepEqual(more && more.thumbnails.map((t) => t.id - 1000), rest, name);
    assert.ok(!more || more.thumbnails.every((t) => t.thumbnail === thumbnailOf(t.id)), name);
  }
  assert.deepEqual([...firstSeen(0, 0)], []);
});

test('the other thumbnails stay under the host\'s frame limit', () => {
  const thumbnail = 'data:image/jpeg;base64,' + 'A/+B'.repeat(10000);
  const prepared = buildPrepareSwitcher(tabs(500), 250, () => thumbnail);
  const more = buildAddThumbnails(prepared, () => thumbnail);
  assert.ok(jsonBytes(JSON.stringify(more)) < HOST_FRAME_LIMIT);
  assert.ok(more.thumbnails.length > 200, `${more.thumbnails.length} thumbnails`);
  assert.deepEqual(more.thumbnails.slice(0, 2).map((t) => t.id - 1000), [251, 249]);
});
