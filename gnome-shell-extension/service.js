// Vexlo's side inside GNOME Shell, without the Shell: what the D-Bus
// interface com.vexlo.GnomeShell1 does, on top of a small set of Shell
// operations that extension.js supplies (and the tests fake). Vexlo decides
// everything about browsers; this only grabs, reports, shows and copies.

export const BUS_NAME = 'com.vexlo.GnomeShell';
export const OBJECT_PATH = '/com/vexlo/GnomeShell';
export const INTERFACE = 'com.vexlo.GnomeShell1';
// The interface's name carries its major version; the methods answer Hello
// with the extension's own version, which must be the Vexlo it came with.
export const INTERFACE_XML = `<node>
  <interface name="${INTERFACE}">
    <method name="Hello"><arg type="s" name="version" direction="out"/></method>
    <method name="Lead"><arg type="u" name="window" direction="out"/><arg type="u" name="pid" direction="out"/></method>
    <method name="Resign"/>
    <method name="Grab">
      <arg type="u" name="pid" direction="in"/>
      <arg type="a(su)" name="shortcuts" direction="in"/>
      <arg type="u" name="granted" direction="out"/>
    </method>
    <method name="Windows"><arg type="a(uuiiiib)" name="windows" direction="out"/></method>
    <method name="ShowPanel">
      <arg type="s" name="name" direction="in"/>
      <arg type="(iiii)" name="geometry" direction="in"/>
      <arg type="(uuu)" name="size" direction="in"/>
      <arg type="ay" name="pixels" direction="in"/>
    </method>
    <method name="HidePanel"><arg type="s" name="name" direction="in"/></method>
    <method name="SetClipboard"><arg type="s" name="text" direction="in"/></method>
    <signal name="FocusChanged"><arg type="u" name="window"/><arg type="u" name="pid"/></signal>
    <signal name="Activated"><arg type="u" name="shortcut"/></signal>
    <signal name="ModifiersChanged"><arg type="u" name="modifiers"/></signal>
  </interface>
</node>`;

// Modifier bits on the interface.
export const SHIFT = 1;
export const CONTROL = 2;
export const ALT = 4;
export const SUPER = 8;

// Clutter's modifier mask (Clutter.ModifierType) as interface bits.
const CLUTTER_SHIFT = 1 << 0;
const CLUTTER_CONTROL = 1 << 2;
const CLUTTER_MOD1 = 1 << 3;
const CLUTTER_MOD4 = 1 << 6;
const CLUTTER_SUPER = 1 << 26;
export function modifierBits(mask) {
  return (mask & CLUTTER_SHIFT ? SHIFT : 0) |
    (mask & CLUTTER_CONTROL ? CONTROL : 0) |
    (mask & CLUTTER_MOD1 ? ALT : 0) |
    (mask & (CLUTTER_MOD4 | CLUTTER_SUPER) ? SUPER : 0);
}

// How often the modifiers are read while a switch waits for Control's
// release (GNOME's own switchers watch the same way).
export const POLL_INTERVAL_MS = 4;

const MAX_SHORTCUTS = 8;
const MAX_PANEL_SIDE = 8192;
const MAX_CLIPBOARD_CHARS = 64 * 1024;

export class ServiceError extends Error {
  constructor(name, message) {
    super(message);
    this.dbusName = `${INTERFACE}.Error.${name}`;
  }
}

// shell: {
//   version,
//   focus() -> {id, pid} | null,
//   windows() -> [{id, pid, x, y, width, height, focused}],
//   grabAccelerator(accelerator) -> action (0: refused), ungrabAccelerator(action),
//   modifiers() -> Clutter modifier mask,
//   every(ms, tick) -> {cancel()},
//   watchName(name, vanished) -> {cancel()},
//   emit(destination, signal, values),
//   showPanel(name, geometry, image), hidePanel(name),
//   setClipboard(text),
// }
export class VexloService {
  constructor(shell) {
    this.shell = shell;
    this.leader = null; // {name, watch}
    this.grab = null; // {pid, actions: [{action, watched}]}
    this.poll = null; // {timer, watched, last}
    this.panels = new Map(); // name -> owner
    this.owners = new Map(); // owner -> watch
  }

  hello() {
    return this.shell.version;
  }

  // The caller becomes the one whose shortcuts are grabbed and who hears of
  // the focus and the keys; whoever led before loses its grabs.
  lead(sender) {
    if (this.leader?.name !== sender) {
      this.resign(this.leader?.name);
      this.leader = {name: sender, watch: this.shell.watchName(sender, () => this.resign(sender))};
    }
    const focus = this.shell.focus();
    return [focus?.id ?? 0, focus?.pid ?? 0];
  }

  resign(sender) {
    if (!this.leader || this.leader.name !== sender) return;
    this.leader.watch.cancel();
    this.leader = null;
    this.dropGrabs();
    this.stopPolling();
  }

  // Grabs the shortcuts while a window of `pid` has the focus; gone as soon
  // as the focus moves to another process. Replaces the earlier grabs.
  // shortcuts: [[accelerator, modifiers whose release to report after it]].
  grabShortcuts(sender, pid, shortcuts) {
    this.requireLeader(sender);
    if (shortcuts.length > MAX_SHORTCUTS) throw new ServiceError('InvalidArgs', 'too many shortcuts');
    this.dropGrabs();
    if (!pid || this.shell.focus()?.pid !== pid) return 0;
    const actions = shortcuts.map(([accelerator, watched]) => ({action: this.shell.grabAccelerator(accelerator), watched}));
    this.grab = {pid, actions};
    return actions.filter((a) => a.action).length;
  }

  windows() {
    return this.shell.windows().map((w) => [w.id, w.pid, Math.round(w.x), Math.round(w.y), Math.round(w.width), Math.round(w.height), !!w.focused]);
  }

  // geometry: [x, y, width, height] on the stage; size: [width, height,
  // stride] of the pixels (premultiplied B, G, R, A bytes), which may be
  // larger than the geometry on a scaled screen. `length`: how many bytes
  // `pixels` holds.
  showPanel(sender, name, geometry, size, pixels, length = pixels.length) {
    const [x, y, width, height] = geometry;
    const [pixelWidth, pixelHeight, stride] = size;
    const sides = [width, height, pixelWidth, pixelHeight];
    if (sides.some((side) => side <= 0 || side > MAX_PANEL_SIDE) || stride < pixelWidth * 4 || length < stride * pixelHeight)
      throw new ServiceError('InvalidArgs', 'the pixels do not fill the panel');
    this.adopt(sender, name);
    this.shell.showPanel(name, {x, y, width, height}, {width: pixelWidth, height: pixelHeight, stride, pixels});
  }

  hidePanel(sender, name) {
    if (this.panels.get(name) !== sender) return;
    this.panels.delete(name);
    this.shell.hidePanel(name);
  }

  setClipboard(text) {
    if (text.length > MAX_CLIPBOARD_CHARS) throw new ServiceError('InvalidArgs', 'text too long');
    this.shell.setClipboard(text);
  }

  // The Shell's side.
  focusChanged() {
    const focus = this.shell.focus();
    if (this.grab && focus?.pid !== this.grab.pid) this.dropGrabs();
    if (this.leader) this.shell.emit(this.leader.name, 'FocusChanged', [focus?.id ?? 0, focus?.pid ?? 0]);
  }

  acceleratorActivated(action) {
    if (!this.grab || !this.leader) return;
    const index = this.grab.actions.findIndex((a) => a.action === action);
    if (index < 0) return;
    this.shell.emit(this.leader.name, 'Activated', [index]);
    const {watched} = this.grab.actions[index];
    if (watched && !this.poll) this.startPolling(watched);
  }

  // Leaves nothing grabbed or shown.
  destroy() {
    this.resign(this.leader?.name);
    for (const name of [...this.panels.keys()]) this.hidePanel(this.panels.get(name), name);
    for (const watch of this.owners.values()) watch.cancel();
    this.owners.clear();
  }

  requireLeader(sender) {
    if (this.leader?.name !== sender) throw new ServiceError('NotLeader', 'call Lead first');
  }

  dropGrabs() {
    if (!this.grab) return;
    for (const {action} of this.grab.actions) if (action) this.shell.ungrabAccelerator(action);
    this.grab = null;
  }

  // The switch ends with the release of `watched`: every change of the
  // modifiers until then goes to the leader.
  startPolling(watched) {
    const poll = {watched, last: modifierBits(this.shell.modifiers()), timer: null};
    this.poll = poll;
    const tick = () => {
      const now = modifierBits(this.shell.modifiers());
      if (now !== poll.last) {
        poll.last = now;
        if (this.leader) this.shell.emit(this.leader.name, 'ModifiersChanged', [now]);
      }
      if (!(now & poll.watched)) this.stopPolling();
    };
    poll.timer = this.shell.every(POLL_INTERVAL_MS, tick);
    // Released already while the key travelled here.
    tick();
  }

  stopPolling() {
    this.poll?.timer?.cancel();
    this.poll = null;
  }

  // Panels go with the process that showed them.
  adopt(sender, name) {
    const previous = this.panels.get(name);
    this.panels.set(name, sender);
    if (previous === sender || this.owners.has(sender)) return;
    this.owners.set(sender, this.shell.watchName(sender, () => {
      this.owners.get(sender)?.cancel();
      this.owners.delete(sender);
      for (const [panel, owner] of [...this.panels]) if (owner === sender) this.hidePanel(sender, panel);
    }));
  }
}
