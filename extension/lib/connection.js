// The channel to the Vexlo program: connects, registers, and reconnects
// with a growing pause when the program goes away (it was quit, killed, or
// the browser is not enabled yet in its setup window).

export const HOST_NAME = 'com.vexlo.native';
export const MIN_RETRY_MS = 500;
const MAX_MISSING_CHARS = 300;
export const MAX_RETRY_MS = 30000;

export class NativeConnection {
  // connectNative(name) gives a port like chrome.runtime.connectNative;
  // lastError() reads chrome.runtime.lastError's message; setTimer(fn, ms).
  // register() builds the "register" message sent on every connection.
  constructor({connectNative, lastError, setTimer, register, onMessage, onConnect, onDisconnect}) {
    this.connectNative = connectNative;
    this.lastError = lastError;
    this.setTimer = setTimer;
    this.register = register;
    this.onMessage = onMessage || (() => {});
    this.onConnect = onConnect || (() => {});
    this.onDisconnect = onDisconnect || (() => {});
    this.port = null;
    this.retryMs = MIN_RETRY_MS;
    this._retryPending = false;
  }

  start() {
    if (!this.port && !this._retryPending) this._connect();
  }

  post(message) {
    if (!this.port) return false;
    try {
      this.port.postMessage(message);
      return true;
    } catch {
      return false;
    }
  }

  _connect() {
    let port;
    try {
      port = this.connectNative(HOST_NAME);
    } catch (error) {
      this._lost(String(error && error.message));
      return;
    }
    this.port = port;
    port.onMessage.addListener((message) => {
      if (this.port !== port) return;
      // The program answered: the next loss starts the pauses afresh.
      this.retryMs = MIN_RETRY_MS;
      this.onMessage(message);
    });
    port.onDisconnect.addListener(() => {
      const reason = this.lastError();
      if (this.port === port) this._lost(reason);
    });
    this.onConnect();
    this.post(this.register());
  }

  _lost(reason) {
    this.port = null;
    this.onDisconnect(reason || '');
    const delay = this.retryMs;
    this.retryMs = Math.min(this.retryMs * 2, MAX_RETRY_MS);
    this._retryPending = true;
    this.setTimer(() => {
      this._retryPending = false;
      this._connect();
    }, delay);
  }
}

// What the popup shows, updated by the channel's events.
export const initialStatus = Object.freeze({
  connected: false,
  bundleId: '',
  shortcuts: null,
  noKeyboardHook: false,
  keyboardMissing: '',
  error: '',
});

export function nextStatus(status, event) {
  switch (event.type) {
    case 'connected':
      return {...initialStatus, connected: true, shortcuts: status.shortcuts};
    case 'disconnected':
      return {...status, connected: false, noKeyboardHook: false, keyboardMissing: '', error: event.reason || ''};
    case 'message': {
      const m = event.message;
      if (m.action === 'registered') {
        const shortcuts = m.shortcuts && typeof m.shortcuts === 'object' ? m.shortcuts : null;
        return {
          ...status,
          bundleId: typeof m.bundleId === 'string' ? m.bundleId : '',
          shortcuts: shortcuts && {tabSwitch: String(shortcuts.tabSwitch ?? ''), copyUrl: String(shortcuts.copyUrl ?? '')},
        };
      }
      if (m.action === 'error_no_accessibility') {
        // The desktop's part Vexlo misses (its GNOME Shell extension, say), in its words.
        const missing = typeof m.missing === 'string' ? m.missing.slice(0, MAX_MISSING_CHARS) : '';
        return {...status, noKeyboardHook: true, keyboardMissing: missing};
      }
      // What was missing is back (GNOME turned Vexlo's Shell extension on again).
      if (m.action === 'keyboard_ready') return {...status, noKeyboardHook: false, keyboardMissing: ''};
      return status;
    }
    default:
      return status;
  }
}

// The browser's bundle id as far as the extension can tell; the program
// also finds it out from its own parent process, and that answer wins.
const BRANDS = [
  ['Microsoft Edge', 'com.microsoft.edgemac'],
  ['Opera GX', 'com.operasoftware.OperaGX'],
  ['Opera', 'com.operasoftware.Opera'],
  ['Brave', 'com.brave.Browser'],
  ['Vivaldi', 'com.vivaldi.Vivaldi'],
  ['Helium', 'net.imput.helium'],
  ['Thorium', 'org.chromium.Thorium'],
  ['Google Chrome', 'com.google.Chrome'],
];
const USER_AGENT_MARKS = [
  ['Edg/', 'com.microsoft.edgemac'],
  ['OPR/', 'com.operasoftware.Opera'],
  ['Vivaldi/', 'com.vivaldi.Vivaldi'],
];

export function guessBundleId(brands, userAgent) {
  const names = new Set((brands || []).map((b) => b && b.brand));
  for (const [brand, id] of BRANDS) {
    if (names.has(brand)) return id;
  }
  for (const [mark, id] of USER_AGENT_MARKS) {
    if (typeof userAgent === 'string' && userAgent.includes(mark)) return id;
  }
  return 'org.chromium.Chromium';
}
