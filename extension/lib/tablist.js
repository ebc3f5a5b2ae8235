// The "show_switcher" message: the tab list with as many thumbnails as fit
// under the host's frame limit. Titles always go; thumbnails go first, then
// long addresses, starting with the tabs farthest from the selection.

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

// tabs: [{id, title, url, favIconUrl}] in display order; thumbnailOf(id)
// gives a data URL or nothing.
export function buildShowSwitcher(tabs, selectedIndex, thumbnailOf, budget = MESSAGE_BUDGET) {
  const entries = tabs.map((tab) => ({
    id: tab.id,
    title: typeof tab.title === 'string' ? tab.title : '',
    url: typeof tab.url === 'string' ? tab.url : '',
    favIconUrl: typeof tab.favIconUrl === 'string' ? tab.favIconUrl : '',
  }));
  const message = {action: 'show_switcher', tabs: entries, selectedIndex};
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
    const thumbnail = thumbnailOf(entries[i].id);
    if (typeof thumbnail !== 'string' || !thumbnail) continue;
    const extra = memberBytes('thumbnail', thumbnail);
    if (size + extra > budget) continue;
    entries[i].thumbnail = thumbnail;
    size += extra;
  }
  return message;
}
