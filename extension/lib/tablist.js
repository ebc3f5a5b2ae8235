// The tab list messages: "show_switcher" with as many thumbnails as fit
// under the host's frame limit, or for a host that prepares the strip ahead
// "prepare_switcher" with the thumbnails seen first, then "add_thumbnails"
// with the others. Titles always go; thumbnails go first, then long
// addresses, starting with the tabs farthest from the selection.

// The host takes frames whose body is below 10 MiB.
export const HOST_FRAME_LIMIT = 10 * 1024 * 1024;
// The browser's own JSON writer may escape a few characters that
// JSON.stringify leaves alone; the estimate below counts them, and this
// margin covers the rest.
export const MESSAGE_BUDGET = HOST_FRAME_LIMIT - 64 * 1024;

const encoder = new TextEncoder();
const EXPANDABLE = /[<\u2028\u2029]/g;

// Bytes of a JSON text, counting a six-byte escape for every character that
// a stricter writer might escape.
export function jsonBytes(text) {
  const expandable = text.match(EXPANDABLE);
  return encoder.encode(text).length + (expandable ? expandable.length * 5 : 0);
}

// What one value adds to the message as a member of a tab object.
function memberBytes(name, value) {
  return jsonBytes(JSON.stringify(value)) + name.length + 4; // ,"name":
}

// Tab indexes, nearest to the selection first (wrapping round the list).
export function byDistance(count, selectedIndex) {
  const seen = new Set();
  for (let d = 0; seen.size < count; d++) {
    for (const i of [selectedIndex + d, selectedIndex - d]) seen.add(((i % count) + count) % count);
  }
  return [...seen];
}

// The strip starts at its leading edge and is at most 1200 wide, so the
// cards on screen when it first shows are the first six (the sixth starts
// at 16 + 5 × 232 = 1176).
export const CARDS_ON_SCREEN = 6;

// Positions of the cards a user sees first: those on screen when the strip
// shows, and the selected one.
export function firstSeen(count, selectedIndex) {
  const positions = new Set();
  for (let i = 0; i < Math.min(count, CARDS_ON_SCREEN); i++) positions.add(i);
  if (selectedIndex >= 0 && selectedIndex < count) positions.add(selectedIndex);
  return positions;
}

// A tab list message ("show_switcher" or "prepare_switcher") of every title,
// with thumbnails of the positions in `wanted` (all when it is missing).
function tabListMessage(action, tabs, selectedIndex, thumbnailOf, budget, wanted) {
  const entries = tabs.map((tab) => ({
    id: tab.id,
    title: typeof tab.title === 'string' ? tab.title : '',
    url: typeof tab.url === 'string' ? tab.url : '',
    favIconUrl: typeof tab.favIconUrl === 'string' ? tab.favIconUrl : '',
  }));
  const message = {action, tabs: entries, selectedIndex};
  let size = jsonBytes(JSON.stringify(message));
  const nearestFirst = byDistance(entries.length, selectedIndex);
  const farthestFirst = [...nearestFirst].reverse();

  for (const field of ['favIconUrl', 'url']) {
    for (const i of farthestFirst) {
      if (size <= budget) break;
      const value = entries[i][field];
      if (!value) continue;
      size -= jsonBytes(JSON.stringify(value)) - 2;
      entries[i][field] = '';
    }
  }

  for (const i of nearestFirst) {
    if (wanted && !wanted.has(i)) continue;
    const thumbnail = thumbnailOf(entries[i].id);
    if (typeof thumbnail !== 'string' || !thumbnail) continue;
    const extra = memberBytes('thumbnail', thumbnail);
    if (size + extra > budget) continue;
    entries[i].thumbnail = thumbnail;
    size += extra;
  }
  return message;
}

// tabs: [{id, title, url, favIconUrl}] in display order; thumbnailOf(id)
// gives a data URL or nothing.
export function buildShowSwitcher(tabs, selectedIndex, thumbnailOf, budget = MESSAGE_BUDGET) {
  return tabListMessage('show_switcher', tabs, selectedIndex, thumbnailOf, budget);
}

// The list a host that prepares the strip gets while Control is still held:
// small enough to arrive before the strip shows, with the pictures of the
// cards seen first.
export function buildPrepareSwitcher(tabs, selectedIndex, thumbnailOf, budget = MESSAGE_BUDGET) {
  return tabListMessage('prepare_switcher', tabs, selectedIndex, thumbnailOf, budget, firstSeen(tabs.length, selectedIndex));
}

// The thumbnails the prepared list left out, nearest the selection first,
// as many as fit in one message; nothing when there are none.
export function buildAddThumbnails(prepared, thumbnailOf, budget = MESSAGE_BUDGET) {
  const thumbnails = [];
  let size = jsonBytes(JSON.stringify({action: 'add_thumbnails', thumbnails}));
  for (const i of byDistance(prepared.tabs.length, prepared.selectedIndex)) {
    const tab = prepared.tabs[i];
    if (tab.thumbnail) continue;
    const thumbnail = thumbnailOf(tab.id);
    if (typeof thumbnail !== 'string' || !thumbnail) continue;
    const entry = {id: tab.id, thumbnail};
    const extra = jsonBytes(JSON.stringify(entry)) + 1;
    if (size + extra > budget) continue;
    thumbnails.push(entry);
    size += extra;
  }
  return thumbnails.length ? {action: 'add_thumbnails', thumbnails} : null;
}
