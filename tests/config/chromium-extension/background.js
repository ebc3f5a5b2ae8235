// Plays the Vexlo extension's side of the handshake and posts every message
// from the host to the test, whose address is in report-address.js (written
// by the test next to this file).
importScripts('report-address.js');

function report(event) {
  fetch(REPORT_ADDRESS, {method: 'POST', body: JSON.stringify(event)}).catch(() => {});
}

const port = chrome.runtime.connectNative('com.vexlo.native');
port.onMessage.addListener((message) => {
  report({received: message});
  if (message.action === 'ready') {
    port.postMessage({action: 'register', bundleId: 'org.chromium.Chromium', extensionVersion: '0.0.1'});
    port.postMessage({action: 'ping'});
  }
});
port.onDisconnect.addListener(() => {
  report({disconnected: chrome.runtime.lastError ? chrome.runtime.lastError.message : ''});
});
report({started: true});
