// Most-recently-used order of tabs: one list of tab ids across all windows,
// the most recent first. A window's own order is this list filtered to the
// window's tabs, so one list serves both the per-window and the
// all-windows switch.
export class MruOrder {
  constructor(ids = []) {
    this.load(ids);
  }

  // Replaces the whole order, as kept in storage.
  load(ids) {
    this._ids = [...new Set((Array.isArray(ids) ? ids : []).filter(Number.isInteger))];
  }

  get ids() {
    return [...this._ids];
  }

  touch(tabId) {
    this.remove(tabId);
    this._ids.unshift(tabId);
  }

  remove(tabId) {
    const at = this._ids.indexOf(tabId);
    if (at >= 0) this._ids.splice(at, 1);
  }

  // A tab whose id the browser swapped (prerendering, discarding) keeps its place.
  replace(oldId, newId) {
    if (!this._ids.includes(oldId)) return;
    this.remove(newId);
    this._ids[this._ids.indexOf(oldId)] = newId;
  }

  // Forgets tabs that are no longer open.
  retain(openIds) {
    const open = new Set(openIds);
    this._ids = this._ids.filter((id) => open.has(id));
  }

  // The tabs given, visited ones in MRU order first, then the never visited
  // ones by window and by their place in the tab strip.
  order(tabs) {
    const rank = new Map(this._ids.map((id, i) => [id, i]));
    return [...tabs].sort((a, b) => {
      const ra = rank.get(a.id);
      const rb = rank.get(b.id);
      if (ra !== undefined && rb !== undefined) return ra - rb;
      if (ra !== undefined) return -1;
      if (rb !== undefined) return 1;
      return a.windowId - b.windowId || a.index - b.index;
    });
  }
}
