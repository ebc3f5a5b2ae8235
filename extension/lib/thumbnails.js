// Thumbnails of visited tabs: captured when a tab is active and loaded,
// scaled to the card's size at twice its resolution, kept in a bounded cache.

export const THUMBNAIL_WIDTH = 440;
export const THUMBNAIL_HEIGHT = 292;
// The browser allows two visible-tab captures per second.
export const MIN_CAPTURE_INTERVAL_MS = 550;
// Time for a page that just became visible to paint.
export const SETTLE_DELAY_MS = 150;

// Least recently stored go first once either bound is passed.
export class ThumbnailCache {
  constructor({maxEntries = 150, maxBytes = 24 * 1024 * 1024} = {}) {
    this.maxEntries = maxEntries;
    this.maxBytes = maxBytes;
    this._map = new Map();
    this._bytes = 0;
  }

  get size() {
    return this._map.size;
  }

  get bytes() {
    return this._bytes;
  }

  get(tabId) {
    return this._map.get(tabId);
  }

  set(tabId, dataUrl) {
    this.delete(tabId);
    this._map.set(tabId, dataUrl);
    this._bytes += dataUrl.length;
    for (const [oldest, value] of this._map) {
      if (this._map.size <= this.maxEntries && this._bytes <= this.maxBytes) break;
      this._map.delete(oldest);
      this._bytes -= value.length;
    }
  }

  delete(tabId) {
    const value = this._map.get(tabId);
    if (value === undefined) return;
    this._map.delete(tabId);
    this._bytes -= value.length;
  }
}

// Pages the browser will not capture: its own pages, other extensions'
// pages and the web store. Asking anyway only yields an error each time.
export function isCapturable(url) {
  if (typeof url !== 'string') return false;
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (!['http:', 'https:', 'file:', 'data:'].includes(parsed.protocol)) return false;
  if (parsed.hostname === 'chromewebstore.google.com') return false;
  if (parsed.hostname === 'chrome.google.com' && parsed.pathname.startsWith('/webstore')) return false;
  return true;
}

// Runs captures no faster than the browser allows. Requests for the same
// window replace each other: only the tab in front when the capture runs
// matters.
export class CaptureScheduler {
  // capture({tabId, windowId}) returns a promise; now() in ms;
  // setTimer(fn, ms) runs fn later.
  constructor({capture, now, setTimer, minInterval = MIN_CAPTURE_INTERVAL_MS, settleDelay = SETTLE_DELAY_MS}) {
    this.capture = capture;
    this.now = now;
    this.setTimer = setTimer;
    this.minInterval = minInterval;
    this.settleDelay = settleDelay;
    this._pending = new Map(); // windowId -> {tabId, windowId, due}
    this._busy = false;
    this._timerAt = null;
    this._lastStart = -Infinity;
  }

  request(tabId, windowId) {
    this._pending.delete(windowId);
    this._pending.set(windowId, {tabId, windowId, due: this.now() + this.settleDelay});
    this._pump();
  }

  forgetTab(tabId) {
    for (const [windowId, request] of this._pending) {
      if (request.tabId === tabId) this._pending.delete(windowId);
    }
  }

  _pump() {
    if (this._busy || this._pending.size === 0) return;
    const [windowId, request] = this._pending.entries().next().value;
    const at = Math.max(request.due, this._lastStart + this.minInterval);
    const now = this.now();
    if (at > now) {
      if (this._timerAt === null || this._timerAt > at) {
        this._timerAt = at;
        this.setTimer(() => {
          this._timerAt = null;
          this._pump();
        }, at - now);
      }
      return;
    }
    this._pending.delete(windowId);
    this._busy = true;
    this._lastStart = now;
    Promise.resolve()
      .then(() => this.capture(request))
      .catch(() => {
        // A page that refuses capture keeps its favicon until it is shown
        // again (see CaptureTriggers); no retry here.
      })
      .finally(() => {
        this._busy = false;
        this._pump();
      });
  }
}

// When to take a tab's picture: when it comes to the front loaded, when it
// finishes loading in front, and, for the tab in front of a window that has
// no picture yet, each time that window gains the focus. A capture fails
// while the window is covered (GNOME opens its overview over the windows
// after a log-in, just when the browser starts); without the last, the tab
// the user started on would keep a placeholder in the first strip until the
// user left it and came back. The scheduler keeps all of it within the
// browser's capture rate.
export class CaptureTriggers {
  // scheduler: a CaptureScheduler; hasPicture(tabId).
  constructor({scheduler, hasPicture}) {
    this.scheduler = scheduler;
    this.hasPicture = hasPicture;
  }

  // The tab came to the front or finished loading there.
  shown(tab) {
    if (ready(tab)) this.scheduler.request(tab.id, tab.windowId);
  }

  // Its window gained the focus with `tab` in front.
  windowFocused(tab) {
    if (ready(tab) && !this.hasPicture(tab.id)) this.scheduler.request(tab.id, tab.windowId);
  }
}

function ready(tab) {
  return !!tab && tab.active && tab.status === 'complete' && isCapturable(tab.url);
}

// The part of a source image that fills the thumbnail: its full width when
// the page is taller than the card, else its full height, centred; the top
// of a page is what identifies it, so tall pages are cut at the bottom.
export function coverRect(width, height, targetWidth = THUMBNAIL_WIDTH, targetHeight = THUMBNAIL_HEIGHT) {
  const scale = Math.max(targetWidth / width, targetHeight / height);
  const sw = Math.min(width, targetWidth / scale);
  const sh = Math.min(height, targetHeight / scale);
  return {sx: (width - sw) / 2, sy: 0, sw, sh};
}

export function base64FromBytes(bytes) {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

// A captured screenshot (data URL) scaled to the thumbnail size as JPEG.
// graphics: {createImageBitmap, OffscreenCanvas, fetch}.
export async function scaleToThumbnail(dataUrl, graphics, quality = 0.7) {
  const {fetch, createImageBitmap, OffscreenCanvas} = graphics;
  const blob = await (await fetch(dataUrl)).blob();
  const bitmap = await createImageBitmap(blob);
  try {
    const {sx, sy, sw, sh} = coverRect(bitmap.width, bitmap.height);
    const canvas = new OffscreenCanvas(THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT);
    const context = canvas.getContext('2d');
    context.imageSmoothingQuality = 'high';
    context.drawImage(bitmap, sx, sy, sw, sh, 0, 0, THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT);
    const jpeg = await canvas.convertToBlob({type: 'image/jpeg', quality});
    return 'data:image/jpeg;base64,' + base64FromBytes(new Uint8Array(await jpeg.arrayBuffer()));
  } finally {
    if (bitmap.close) bitmap.close();
  }
}
