// The extension's service worker: keeps the tabs' most-recently-used order
// and thumbnails, and answers the Vexlo program's key events.
import {MruOrder} from './lib/mru.js';
import {NativeConnection, guessBundleId, initialStatus, nextStatus} from './lib/connection.js';
import {SwitchController} from './lib/switcher.js';
import {CaptureScheduler, CaptureTriggers, ThumbnailCache, isCapturable, scaleToThumbnail} from './lib/thumbnails.js';

const MRU_KEY = 'mru';
const STATUS_KEY = 'status';

const mru = new MruOrder();
const thumbnails = new ThumbnailCache();
let status = {...initialStatus};

function saveOrder() {
  chrome.storage.session.set({[MRU_KEY]: mru.ids}).catch(() => {});
}

function updateStatus(event) {
  status = nextStatus(status, event);
  chrome.storage.session.set({[STATUS_KEY]: status}).catch(() => {});
}

// The order survives the service worker being stopped and started again;
// tabs closed meanwhile drop out, and the tab in front is the most recent.
const ready = (async () => {
  try {
    const stored = await chrome.storage.session.get(MRU_KEY);
    mru.load(stored[MRU_KEY]);
    mru.retain((await chrome.tabs.query({})).map((tab) => tab.id));
    const [active] = await chrome.tabs.query({active: true, lastFocusedWindow: true});
    if (active) mru.touch(active.id);
    saveOrder();
  } catch (error) {
    console.warn('Vexlo: could not restore the tab order:', error);
  }
})();

// Wrapped: the worker's own functions refuse to run detached from it.
const graphics = {
  fetch: (url) => fetch(url),
  createImageBitmap: (blob) => createImageBitmap(blob),
  OffscreenCanvas,
};

const capture = new CaptureScheduler({
  now: () => performance.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  capture: async ({tabId, windowId}) => {
    const tab = await chrome.tabs.get(tabId);
    if (!tab.active || tab.windowId !== windowId || tab.status !== 'complete' || !isCapturable(tab.url)) return;
    const shot = await chrome.tabs.captureVisibleTab(windowId, {format: 'jpeg', quality: 85});
    // The user may have moved on while the picture was taken.
    const [front] = await chrome.tabs.query({active: true, windowId});
    if (!front || front.id !== tabId) return;
    thumbnails.set(tabId, await scaleToThumbnail(shot, graphics));
  },
});

const captures = new CaptureTriggers({scheduler: capture, hasPicture: (tabId) => thumbnails.get(tabId) !== undefined});

const connection = new NativeConnection({
  connectNative: (name) => chrome.runtime.connectNative(name),
  lastError: () => (chrome.runtime.lastError ? chrome.runtime.lastError.message : ''),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  register: () => ({
    action: 'register',
    bundleId: guessBundleId(navigator.userAgentData && navigator.userAgentData.brands, navigator.userAgent),
    extensionVersion: chrome.runtime.getManifest().version,
  }),
  onConnect: () => {
    switcher.reset();
    updateStatus({type: 'connected'});
  },
  onDisconnect: (reason) => {
    switcher.reset();
    updateStatus({type: 'disconnected', reason});
  },
  onMessage: (message) => {
    if (!message || typeof message.action !== 'string') return;
    updateStatus({type: 'message', message});
    ready.then(() => switcher.receive(message));
  },
});

const switcher = new SwitchController({
  api: chrome,
  mru,
  thumbnailOf: (tabId) => thumbnails.get(tabId),
  send: (message) => connection.post(message),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (handle) => clearTimeout(handle),
});

chrome.tabs.onActivated.addListener(async ({tabId}) => {
  await ready;
  mru.touch(tabId);
  saveOrder();
  captures.shown(await chrome.tabs.get(tabId).catch(() => null));
});

chrome.tabs.onUpdated.addListener((tabId, change, tab) => {
  if (change.status === 'complete') captures.shown(tab);
});

chrome.tabs.onRemoved.addListener(async (tabId) => {
  await ready;
  mru.remove(tabId);
  thumbnails.delete(tabId);
  capture.forgetTab(tabId);
  saveOrder();
});

chrome.tabs.onReplaced.addListener(async (addedTabId, removedTabId) => {
  await ready;
  mru.replace(removedTabId, addedTabId);
  thumbnails.delete(removedTabId);
  saveOrder();
});

// Moving to another window makes its front tab the most recent one across windows.
chrome.windows.onFocusChanged.addListener(async (windowId) => {
  if (windowId === chrome.windows.WINDOW_ID_NONE) return;
  await ready;
  const [active] = await chrome.tabs.query({active: true, windowId}).catch(() => []);
  if (!active) return;
  mru.touch(active.id);
  saveOrder();
  captures.windowFocused(active);
});

// The browser may stop this worker (an update, a crash, its own limits);
// the channel then ends, and only an event starts the worker again. The
// alarm is that event, and a running worker just checks its channel.
const RECONNECT_ALARM = 'vexlo-reconnect';
chrome.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === RECONNECT_ALARM) connection.start();
});
chrome.alarms.create(RECONNECT_ALARM, {periodInMinutes: 0.5});
// Listening is what makes the browser start the worker at its own start
// and after the extension was installed, updated or reloaded.
chrome.runtime.onStartup.addListener(() => connection.start());
chrome.runtime.onInstalled.addListener(() => connection.start());

updateStatus({type: 'disconnected', reason: ''});
connection.start();
// A page may have finished loading before this worker was listening (the
// browser's first tab, at its start): the one in front is captured now.
chrome.tabs
  .query({active: true, lastFocusedWindow: true})
  .then(([tab]) => captures.shown(tab))
  .catch(() => {});
