// One switch at a time: the host's key events ("cycle_next", "cycle_prev",
// "request_show_ui", "end_switch") move a selection through the tabs in
// most-recently-used order and finally activate the chosen tab; "copy_url"
// answers with the active tab's address.
//
// A host that says so in its "registered" reply ("prepare_switcher" among
// its "capabilities") builds the strip ahead: once Control has been held a
// while, the list goes to it as "prepare_switcher" (the pictures of the
// cards seen first, the others after it in "add_thumbnails"), and the strip
// shows from what it prepared when the hook's delay ends or the user
// presses Tab again ("reveal_switcher"). Other hosts get "show_switcher" as
// always.
//
// Every browser of the same kind hears the keys: two profiles each with its
// own host, or several profiles inside one browser process, all get the
// same key events. Only the one with a window in front acts on them; the
// others stay silent, and carry on only with a switch they started.
import {buildAddThumbnails, buildPrepareSwitcher, buildShowSwitcher} from './tablist.js';

// A switch whose release never came (the program was restarted, the
// keyboard hook changed hands while Control was down) is dropped after
// this long without a key event, so the next press starts afresh.
export const ABANDONED_SWITCH_MS = 15000;

// How long after the first press the list goes to a host that prepares it.
// The strip shows 150 ms after the press; the list, the first pictures and
// their decoding need about a third of that. A press released sooner is a
// quick switch and sends nothing large.
export const PREPARE_AFTER_MS = 90;
export const PREPARE_CAPABILITY = 'prepare_switcher';

export function firstSelection(count, action) {
  if (count < 2) return 0;
  return action === 'cycle_prev' ? count - 1 : 1;
}

export function stepSelection(index, count, action) {
  if (count === 0) return 0;
  const next = index + (action === 'cycle_prev' ? -1 : 1);
  return ((next % count) + count) % count;
}

export class SwitchController {
  // api: the parts of the browser's extension API used (tabs.query,
  // tabs.update, windows.getLastFocused, windows.update); mru: an MruOrder; thumbnailOf(tabId);
  // send(message) to the host.
  // setTimer(fn, ms) gives a handle for clearTimer.
  constructor({api, mru, thumbnailOf, send, budget, now = () => Date.now(), setTimer = (fn, ms) => setTimeout(fn, ms), clearTimer = (handle) => clearTimeout(handle)}) {
    this.api = api;
    this.now = now;
    this.setTimer = setTimer;
    this.clearTimer = clearTimer;
    this.hostPrepares = false;
    this.mru = mru;
    this.thumbnailOf = thumbnailOf;
    this.send = send;
    this.budget = budget;
    this.session = null;
    this._queue = Promise.resolve();
  }

  // Messages are carried out one after the other in arrival order: a quick
  // press and release sends "cycle_next" and "end_switch" back to back, and
  // the second must see the list the first one built.
  receive(message) {
    return this.enqueue(() => this.handle(message), message && message.action);
  }

  enqueue(step, what) {
    this._queue = this._queue.then(step).catch((error) => {
      console.warn('Vexlo: handling', what, 'failed:', error);
    });
    return this._queue;
  }

  // A new connection starts clean, and its host has said nothing yet.
  reset() {
    this.dropSession();
    this.hostPrepares = false;
  }

  dropSession() {
    if (this.session) this.clearTimer(this.session.prepareTimer);
    this.session = null;
  }

  // The host's "registered" reply.
  hostRegistered(message) {
    this.hostPrepares = Array.isArray(message.capabilities) && message.capabilities.includes(PREPARE_CAPABILITY);
  }

  async handle(message) {
    switch (message.action) {
      case 'cycle_next':
      case 'cycle_prev':
        return this.cycle(message.action, message.show_ui === true, message.current_window_only !== false, message.in_front === true);
      case 'request_show_ui':
        return this.requestShowUI();
      case 'end_switch':
        return this.endSwitch();
      case 'copy_url':
        return this.copyUrl();
      case 'registered':
        return this.hostRegistered(message);
      default:
        return undefined;
    }
  }

  // The switch in progress, unless it was abandoned.
  current() {
    const s = this.session;
    if (s && this.now() - s.lastEvent > ABANDONED_SWITCH_MS) this.dropSession();
    if (this.session) this.session.lastEvent = this.now();
    return this.session;
  }

  // Whether one of this browser's windows has the keyboard focus.
  async inFront() {
    try {
      const window = await this.api.windows.getLastFocused();
      return Boolean(window && window.focused);
    } catch (error) {
      return false; // no window at all
    }
  }

  // A switch begins in the browser whose window was in front when its key
  // was pressed. Some desktops give the keyboard to a window of their own at
  // that press (to see Control go up), and the browser then counts as
  // unfocused before the switch's first message arrives: the host says so
  // (`hostSawUsInFront`) where it knows which process had the window.
  async cycle(action, showUI, currentWindowOnly, hostSawUsInFront) {
    if (!this.current()) {
      if (!hostSawUsInFront && !(await this.inFront())) return;
      const tabs = await this.switchList(currentWindowOnly);
      const session = {tabs, selected: firstSelection(tabs.length, action), shown: false, prepared: false, lastEvent: this.now()};
      this.session = session;
      if (this.hostPrepares && !showUI) {
        // In the queue like a message: it must not overtake the release.
        session.prepareTimer = this.setTimer(() => this.enqueue(() => this.prepare(session), 'prepare'), PREPARE_AFTER_MS);
      }
    } else {
      const s = this.session;
      s.selected = stepSelection(s.selected, s.tabs.length, action);
    }
    if (this.session.shown) {
      this.send({action: 'update_selection', selectedIndex: this.session.selected});
    } else if (showUI) {
      this.show();
    }
  }

  async requestShowUI() {
    const s = this.current();
    if (s && !s.shown) this.show();
  }

  show() {
    const s = this.session;
    s.shown = true;
    if (!this.hostPrepares) {
      this.send(buildShowSwitcher(s.tabs, s.selected, this.thumbnailOf, this.budget));
      return;
    }
    // The host shows what it prepared as soon as the hook's delay ends; this
    // also covers a list still on its way then, and a selection moved since.
    this.prepare(s);
    this.send({action: 'reveal_switcher', selectedIndex: s.selected});
  }

  // Sends the list to the host that prepares it, once per switch, unless
  // the switch is over.
  prepare(session) {
    if (this.session !== session || session.prepared) return;
    this.clearTimer(session.prepareTimer);
    session.prepared = true;
    const list = buildPrepareSwitcher(session.tabs, session.selected, this.thumbnailOf, this.budget);
    this.send(list);
    const rest = buildAddThumbnails(list, this.thumbnailOf, this.budget);
    if (rest) this.send(rest);
  }

  async endSwitch() {
    const s = this.session;
    // A release after another browser's switch is none of this one's business.
    if (!s && !(await this.inFront())) return;
    this.dropSession();
    const target = s && s.tabs[s.selected];
    // Activation first: the chosen tab should be in front by the time the
    // overlay goes.
    const activated = target ? this.activate(target) : Promise.resolve();
    this.send({action: 'hide_switcher'});
    await activated;
  }

  async activate(tab) {
    try {
      await this.api.tabs.update(tab.id, {active: true});
      await this.api.windows.update(tab.windowId, {focused: true});
    } catch (error) {
      // Closed while the switch was running: nothing to activate.
    }
  }

  async copyUrl() {
    if (!(await this.inFront())) return;
    const active = await this.activeTab();
    const url = active && (active.url || active.pendingUrl);
    if (typeof url === 'string' && url) this.send({action: 'url_copied', url});
  }

  async activeTab() {
    const [active] = await this.api.tabs.query({active: true, lastFocusedWindow: true});
    return active;
  }

  // The tabs of the front window (or of every window), most recent first,
  // the active tab at the head.
  async switchList(currentWindowOnly) {
    // One query for the front window's tabs (the usual case, on the way
    // to the first switch); two across windows.
    const front = await this.api.tabs.query({lastFocusedWindow: true});
    const active = front.find((tab) => tab.active);
    const tabs = currentWindowOnly && active ? front : await this.api.tabs.query({windowType: 'normal'});
    const ordered = this.mru.order(tabs);
    if (active) {
      const at = ordered.findIndex((tab) => tab.id === active.id);
      if (at > 0) ordered.unshift(...ordered.splice(at, 1));
    }
    return ordered.map((tab) => ({
      id: tab.id,
      windowId: tab.windowId,
      title: tab.title || tab.url || '',
      url: tab.url || tab.pendingUrl || '',
      favIconUrl: tab.favIconUrl || '',
    }));
  }
}
