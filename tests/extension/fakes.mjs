// Small stand-ins for the browser's extension API and for time.

// Lets every pending promise callback run.
export const settle = () => new Promise((resolve) => setImmediate(resolve));

export class FakeClock {
  constructor() {
    this.time = 0;
    this.timers = [];
  }
  now = () => this.time;
  setTimer = (fn, ms) => {
    const timer = {at: this.time + ms, fn};
    this.timers.push(timer);
    return timer;
  };
  clearTimer = (timer) => {
    this.timers = this.timers.filter((t) => t !== timer);
  };
  // Moves time on, running each timer when its moment comes.
  async advance(ms) {
    const end = this.time + ms;
    for (;;) {
      await settle();
      this.timers.sort((a, b) => a.at - b.at);
      const next = this.timers[0];
      if (!next || next.at > end) break;
      this.timers.shift();
      this.time = next.at;
      next.fn();
    }
    this.time = end;
    await settle();
  }
}

// Windows of tabs; the first tab listed as active in the focused window is
// what "lastFocusedWindow" finds; it has the keyboard focus unless
// `inFront` is false (another program's window is in front). Records
// activations.
export class FakeBrowser {
  constructor(windows, focusedWindowId) {
    this.tabs = [];
    for (const [windowId, tabs] of Object.entries(windows)) {
      tabs.forEach((tab, index) => this.tabs.push({windowId: Number(windowId), index, active: false, ...tab}));
    }
    this.focusedWindowId = focusedWindowId;
    this.inFront = true;
    this.calls = [];
    const browser = this;
    this.api = {
      tabs: {
        async query(q) {
          return browser.tabs
            .filter((t) => q.active === undefined || t.active === q.active)
            .filter((t) => !q.lastFocusedWindow || t.windowId === browser.focusedWindowId)
            .filter((t) => q.windowId === undefined || t.windowId === q.windowId)
            .map((t) => ({...t}));
        },
        async update(tabId, change) {
          const tab = browser.tabs.find((t) => t.id === tabId);
          if (!tab) throw new Error(`No tab with id: ${tabId}.`);
          browser.calls.push(['tabs.update', tabId, change]);
          for (const t of browser.tabs) if (t.windowId === tab.windowId) t.active = t === tab;
          return {...tab};
        },
      },
      windows: {
        async getLastFocused() {
          return {id: browser.focusedWindowId, focused: browser.inFront};
        },
        async update(windowId, change) {
          browser.calls.push(['windows.update', windowId, change]);
          if (change.focused) browser.focusedWindowId = windowId;
          return {id: windowId};
        },
      },
    };
  }
  activeTabId() {
    return this.tabs.find((t) => t.active && t.windowId === this.focusedWindowId)?.id;
  }
  close(tabId) {
    this.tabs = this.tabs.filter((t) => t.id !== tabId);
  }
}
