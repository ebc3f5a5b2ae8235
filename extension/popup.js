// Shows what the service worker last heard from the Vexlo program.
import {initialStatus} from './lib/connection.js';

function render(status) {
  const s = {...initialStatus, ...status};
  const state = document.getElementById('state');
  state.textContent = s.connected ? 'Connected to Vexlo' : 'Not connected to Vexlo';
  state.className = 'state ' + (s.connected ? 'on' : 'off');
  document.getElementById('not-connected').hidden = s.connected;
  const shortcuts = document.getElementById('shortcuts');
  shortcuts.hidden = !(s.connected && s.shortcuts);
  if (s.shortcuts) {
    document.getElementById('tabSwitch').textContent = s.shortcuts.tabSwitch;
    document.getElementById('copyUrl').textContent = s.shortcuts.copyUrl;
  }
  document.getElementById('no-hook').hidden = !(s.connected && s.noKeyboardHook);
  // What Vexlo found missing on this desktop, where it said.
  const missing = s.keyboardMissing || '';
  document.getElementById('no-hook-missing').textContent = missing;
  document.getElementById('no-hook-missing').hidden = !missing;
  document.getElementById('no-hook-x11').hidden = !!missing;
}

chrome.storage.session.get('status').then((stored) => render(stored.status));
chrome.storage.onChanged.addListener((changes, area) => {
  if (area === 'session' && changes.status) render(changes.status.newValue);
});
