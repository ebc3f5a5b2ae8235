// Vexlo's side inside GNOME Shell, without the Shell: what the D-Bus
// interface com.vexlo.GnomeShell1 does, on top of a small set of Shell
// operations that extension.js supplies (and the tests fake). Vexlo decides
// everything about browsers; this only grabs, reports, shows and copies, and
// only for Vexlo: whatever a program could do through this interface is
// something Wayland otherwise denies it (keys meant for another window, a
// picture over other windows, the clipboard), so every method checks who
// calls and keeps within narrow limits. No check of a caller holds against
// a program of the same user that sets out to pass it, so the limits do not
// rest on it: keys, panels and the copy are granted only in a window of a
// browser Vexlo supports, as the extension itself recognises one.

export const OBJECT_PATH = '/com/vexlo/GnomeShell';
export const INTERFACE = 'com.vexlo.GnomeShell1';
// The interface's minor version: what a caller may rely on beyond the first
// shape of com.vexlo.GnomeShell1. Additions raise it; a change that breaks
// callers gets a new interface name instead.
export const INTERFACE_MINOR = 1;
export const INTERFACE_XML = `<node>
  <interface name="${INTERFACE}">
    <method name="Hello"><arg type="s" name="version" direction="out"/><arg type="u" name="minor" direction="out"/></method>
    <method name="Lead"><arg type="u" name="window" direction="out"/><arg type="u" name="pid" direction="out"/></method>
    <method name="Resign"/>
    <method name="Grab">
      <arg type="u" name="pid" direction="in"/>
      <arg type="a(suu)" name="shortcuts" direction="in"/>
      <arg type="u" name="granted" direction="out"/>
    </method>
    <method name="Windows"><arg type="a(uuiiiib)" name="windows" direction="out"/></method>
    <method name="ShowPanel">
      <arg type="s" name="name" direction="in"/>
      <arg type="(iiii)" name="geometry" direction="in"/>
      <arg type="(uuu)" name="size" direction="in"/>
      <arg type="h" name="pixels" direction="in"/>
    </method>
    <method name="HidePanel"><arg type="s" name="name" direction="in"/></method>
    <method name="SetClipboard"><arg type="s" name="text" direction="in"/></method>
    <signal name="FocusChanged"><arg type="u" name="window"/><arg type="u" name="pid"/></signal>
    <signal name="Activated"><arg type="u" name="shortcut"/></signal>
    <signal name="ModifiersChanged"><arg type="u" name="modifiers"/></signal>
    <signal name="Serving"><arg type="b" name="serving"/></signal>
  </interface>
</node>`;

// Modifier bits on the interface.
export const SHIFT = 1;
export const CONTROL = 2;
export const ALT = 4;
export const SUPER = 8;

// Flags of a shortcut in Grab: its activation lets one SetClipboard through
// within COPY_WINDOW_MS.
export const COPIES = 1;
export const COPY_WINDOW_MS = 1000;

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

// The limits, each one past what Vexlo ever sends.
export const LIMITS = Object.freeze({
  shortcuts: 8,
  // Vexlo's two panels, by the names its windows carry.
  panels: Object.freeze(['Vexlo switcher', 'Vexlo toast']),
  // Stage units: the strip is at most 1200 wide and 178 high.
  panelWidth: 2048,
  panelHeight: 512,
  // The pixels: up to four device pixels per unit of the panel.
  pixelsPerUnit: 4,
  pixelSide: 8192,
  // A strip at four pixels a unit takes 14 MiB.
  panelBytes: 16 * 1024 * 1024,
  clipboardChars: 64 * 1024,
});

// The browsers Vexlo supports, by the desktop-entry ids their packages
// install: the ids of the identity table in
// native-host/platform/system/BrowserIdentity.cpp (a test keeps the two the
// same). A Chromium-family browser names its windows after its desktop
// entry: the Wayland app id, or the X class with its first letter raised.
export const BROWSER_APPS = Object.freeze([
  'google-chrome', 'google-chrome-beta', 'google-chrome-unstable', 'google-chrome-canary',
  'brave-browser', 'microsoft-edge', 'vivaldi-stable', 'opera', 'opera-gx',
  'chromium', 'chromium-browser', 'chromium-browser-chromium', 'helium', 'thorium-browser',
  'chromium_chromium', 'brave_brave', 'opera_opera', 'vivaldi_vivaldi-stable',
  'org.chromium.Chromium', 'com.google.Chrome', 'com.google.ChromeDev', 'com.brave.Browser',
  'com.microsoft.Edge', 'com.vivaldi.Vivaldi', 'com.opera.Opera',
]);
const BROWSER_IDS = new Set(BROWSER_APPS.map((id) => id.toLowerCase()));

// Whether a window is a supported browser's: by the application the Shell
// matched it to (appId, "chromium.desktop") or by its own class (wmClass,
// which is the app id on Wayland).
export function isBrowserWindow({appId, wmClass}) {
  const tracked = typeof appId === 'string' ? appId.replace(/\.desktop$/, '') : null;
  return [tracked, wmClass].some((name) => typeof name === 'string' && BROWSER_IDS.has(name.toLowerCase()));
}

// How often the extension asks a leader that holds grabs whether it still
// answers, and how long an answer may take: a leader stopped or hung keeps
// its lead, and without this its grabs would swallow Control+Tab for good.
export const LEADER_CHECK_MS = 300;

// A mutter accelerator as Vexlo writes it: modifiers, then the key by its
// code; Shift alone or no modifier at all would take a key from typing.
const ACCELERATOR = /^((?:<(?:Control|Shift|Alt|Super)>)+)0x[0-9a-f]{1,2}$/;
const HOLDING = /<(?:Control|Alt|Super)>/;

export class ServiceError extends Error {
  constructor(name, message) {
    super(message);
    this.dbusName = `${INTERFACE}.Error.${name}`;
  }
}

const refuse = (name, message) => {
  throw new ServiceError(name, message);
};

// Who may call: a Vexlo program of the Shell's user. A connection's
// process is known by what the bus daemon tells of it
// (GetConnectionCredentials): its process file descriptor, which names that
// one process for as long as the descriptor is open, or on older buses its
// pid, which may be another process's by the time it is read unless the
// connection is still there afterwards. Any program of the same user can
// call itself vexlo; what this keeps out is every program that does not
// pretend, and what it guards is kept narrow for Vexlo too.
// credentials: GetConnectionCredentials' answer, unpacked; fds: the
// descriptors that came with it (ProcessFD indexes them); pidOf(fd) reads
// the pid a pidfd names, executable(pid) the path of a process's program,
// connected() whether the caller is still on the bus. The descriptors are
// read before this returns; the caller closes them then.
export function callerIsVexlo(credentials, {uid, fds, pidOf, executable, connected}) {
  if (credentials.UnixUserID !== uid) return Promise.resolve(false);
  const fd = Number.isInteger(credentials.ProcessFD) ? fds[credentials.ProcessFD] : undefined;
  if (fd !== undefined) {
    const pid = pidOf(fd);
    if (!(pid > 0)) return Promise.resolve(false);
    const path = executable(pid);
    // Still that process: a pidfd's pid is its own while it lives.
    return Promise.resolve(pidOf(fd) === pid && isVexloExecutable(path));
  }
  const pid = credentials.ProcessID;
  if (!Number.isInteger(pid) || pid <= 0 || !isVexloExecutable(executable(pid))) return Promise.resolve(false);
  return connected();
}

// The pid a pidfd names, from its /proc/self/fdinfo text (-1: the process
// has ended; 0: it lives in another pid namespace).
export function pidOfPidfd(fdinfo) {
  const match = /^Pid:\s*(-?\d+)$/m.exec(fdinfo ?? '');
  return match ? Number(match[1]) : -1;
}

// Whether the process behind a connection is `ancestor` or one it started,
// however far down: the native host a browser started, or what that host
// started in turn. credentials, fds, pidOf, connected: as for callerIsVexlo;
// parentOf(pid) reads a process's parent (-1: unknown). The chain is read
// while the pidfd keeps the caller's pid its own, or, without a pidfd,
// while the connection is there before and after.
const MAX_DEPTH = 32;
export function callerDescendsFrom(credentials, ancestor, {fds, pidOf, parentOf, connected}) {
  if (!(ancestor > 1)) return Promise.resolve(false);
  const fd = Number.isInteger(credentials.ProcessFD) ? fds[credentials.ProcessFD] : undefined;
  const pid = fd !== undefined ? pidOf(fd) : credentials.ProcessID;
  if (!Number.isInteger(pid) || pid <= 1) return Promise.resolve(false);
  let found = false;
  for (let p = pid, depth = 0; p > 1 && depth < MAX_DEPTH; p = parentOf(p), depth++) {
    if (p === ancestor) {
      found = true;
      break;
    }
  }
  if (!found) return Promise.resolve(false);
  if (fd !== undefined) return Promise.resolve(pidOf(fd) === pid);
  return connected();
}

// A process's parent from its /proc/PID/stat text (-1: unreadable). The
// program's name comes in parentheses and may hold any character, a
// parenthesis too: the fields after it start past the last one.
export function parentOfStat(stat) {
  const end = typeof stat === 'string' ? stat.lastIndexOf(')') : -1;
  if (end < 0) return -1;
  const match = /^ \S (\d+) /.exec(stat.slice(end + 1));
  return match ? Number(match[1]) : -1;
}

// Whether a descriptor's link in /proc/self/fd, read without opening it,
// names a memory file (memfd_create): the one kind whose reads never wait on
// another process. A file on disk can carry a lease whose break holds an
// open for 45 seconds, one on FUSE can keep a read waiting for good, a pipe
// or a socket until its writer writes.
export function isMemfdLink(link) {
  return typeof link === 'string' && /^\/memfd:.* \(deleted\)$/s.test(link);
}

// Exactly `length` bytes by read(count) (a Uint8Array, empty at the end),
// from where the descriptor stands; null when fewer come.
export function readExactly(read, length) {
  const chunks = [];
  let total = 0;
  while (total < length) {
    const chunk = read(length - total);
    if (!chunk || chunk.length === 0) return null;
    chunks.push(chunk);
    total += chunk.length;
  }
  if (chunks.length === 1) return chunks[0];
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

// The program Vexlo's package and build install, also while an upgrade has
// replaced the file under a running one.
export function isVexloExecutable(path) {
  if (typeof path !== 'string') return false;
  const name = path.replace(/ \(deleted\)$/, '').split('/').pop();
  return name === 'vexlo';
}

function validShortcut(shortcut) {
  if (!Array.isArray(shortcut) || shortcut.length !== 3) return false;
  const [accelerator, watched, flags] = shortcut;
  const match = typeof accelerator === 'string' && ACCELERATOR.exec(accelerator);
  return !!match && HOLDING.test(match[1]) &&
    Number.isInteger(watched) && (watched & ~(SHIFT | CONTROL | ALT | SUPER)) === 0 &&
    Number.isInteger(flags) && (flags & ~COPIES) === 0;
}

// The modifiers an accelerator names, as interface bits: what the leader
// takes to be down when it fires.
const ACCELERATOR_BITS = {'<Control>': CONTROL, '<Shift>': SHIFT, '<Alt>': ALT, '<Super>': SUPER};
function acceleratorBits(accelerator) {
  return (accelerator.match(/<[A-Za-z]+>/g) ?? []).reduce((bits, modifier) => bits | (ACCELERATOR_BITS[modifier] ?? 0), 0);
}

function intersection(a, b) {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const width = Math.min(a.x + a.width, b.x + b.width) - x;
  const height = Math.min(a.y + a.height, b.y + b.height) - y;
  return width > 0 && height > 0 ? {x, y, width, height} : null;
}

// shell: {
//   version,
//   now() -> milliseconds,
//   identify(sender) -> Promise<boolean>: whether the connection belongs to
//     a Vexlo program of this user,
//   connected(sender) -> Promise<boolean>: whether it is still on the bus,
//   descends(sender, pid) -> Promise<boolean>: whether the connection's
//     process is `pid` or was started by it, however far down,
//   ping(sender, timeoutMs) -> Promise<boolean>: whether the connection
//     answered in time (an error reply is an answer),
//   focus() -> {id, pid, browser, frame: {x, y, width, height}} | null,
//   windows() -> [{id, pid, browser, x, y, width, height, focused}],
//     browser: whether the window is a supported browser's (isBrowserWindow),
//   modalUp() -> whether a modal dialog (or anything modal) is up,
//   grabAccelerator(accelerator) -> action (0: refused), ungrabAccelerator(action),
//   modifiers() -> Clutter modifier mask,
//   every(ms, tick) -> {cancel()},
//   watchName(name, vanished) -> {cancel()},
//   emit(destination, signal, values),
//   showPanel(name, geometry, clip, image), hidePanel(name),
//   setClipboard(text),
// }
export class VexloService {
  constructor(shell) {
    this.shell = shell;
    this.leader = null; // {name, watch}
    // {pid, shortcuts: [{accelerator, watched, flags, held}], holding,
    // actions: [{action, ...shortcut}] while holding, members: sender ->
    // Promise<boolean> (whether it is the grabbed browser's Vexlo)}
    this.grab = null;
    this.check = null; // {timer, asking, since}: whether the leader answers
    this.leaderSilent = false;
    this.poll = null; // {timer, watched, last}
    this.panels = new Map(); // name -> owner
    this.owners = new Map(); // owner -> watch
    this.callers = new Map(); // sender -> {vexlo: Promise<boolean>, watch}
    this.copyUntil = 0;
    this.destroyed = false;
  }

  hello() {
    return [this.shell.version, INTERFACE_MINOR];
  }

  // Whether `sender` is a Vexlo program, asked once per connection (a
  // unique name is never given to another connection).
  isVexlo(sender) {
    let caller = this.callers.get(sender);
    if (!caller) {
      caller = {vexlo: this.shell.identify(sender).catch(() => false)};
      caller.watch = this.shell.watchName(sender, () => {
        caller.watch.cancel();
        if (this.callers.get(sender) === caller) this.callers.delete(sender);
      });
      this.callers.set(sender, caller);
    }
    return caller.vexlo;
  }

  async requireVexlo(sender) {
    const vexlo = await this.isVexlo(sender);
    // Turned off while we asked.
    if (this.destroyed) refuse('NotServing', 'the extension is off');
    if (!vexlo) refuse('AccessDenied', 'only Vexlo may call this');
  }

  // The caller becomes the one whose shortcuts are grabbed and who hears of
  // the focus and the keys. Refused while another leader's connection lives:
  // a leader leaves by Resign or by leaving the bus.
  async lead(sender) {
    if (this.leader?.name !== sender) {
      await this.requireVexlo(sender);
      // A leader that has left the bus, and the bus has not said so yet,
      // gives way; so does one that resigned while we asked.
      while (this.leader && this.leader.name !== sender) {
        const current = this.leader.name;
        const alive = await this.shell.connected(current);
        if (this.destroyed) refuse('NotServing', 'the extension is off');
        if (alive) {
          if (this.leader?.name === current) refuse('LeaderAlive', 'another Vexlo leads');
        } else {
          this.resign(current);
        }
      }
      if (!this.leader) this.leader = {name: sender, watch: this.shell.watchName(sender, () => this.resign(sender))};
    }
    const focus = this.shell.focus();
    return [focus?.id ?? 0, focus?.pid ?? 0];
  }

  resign(sender) {
    if (!this.leader || this.leader.name !== sender) return;
    this.leader.watch.cancel();
    this.leader = null;
    this.dropGrabs();
    this.leaderSilent = false;
    this.hidePanels();
    this.stopPolling();
  }

  // Grabs the shortcuts while a browser window of `pid` has the focus: gone
  // as soon as the focus moves to another process, and away (to come back
  // by themselves) while another window of that process has it or the
  // leader does not answer. Replaces the earlier grabs; an argument over a
  // limit changes nothing.
  // shortcuts: [[accelerator, modifiers whose release to report after it, flags]].
  grabShortcuts(sender, pid, shortcuts) {
    this.requireLeader(sender);
    if (!Array.isArray(shortcuts) || shortcuts.length > LIMITS.shortcuts) refuse('InvalidArgs', 'too many shortcuts');
    if (!shortcuts.every(validShortcut)) refuse('InvalidArgs', 'a shortcut needs Control, Alt or Super and a key code');
    if (this.grab && this.grab.pid !== pid) this.hidePanels();
    this.dropGrabs();
    const focus = this.shell.focus();
    if (!pid || focus?.pid !== pid || !focus.browser) return 0;
    // It calls: it answers.
    this.leaderSilent = false;
    this.grab = {
      pid,
      shortcuts: shortcuts.map(([accelerator, watched, flags]) => ({accelerator, watched, flags, held: acceleratorBits(accelerator)})),
      holding: false,
      actions: [],
      members: new Map(),
    };
    this.updateGrabs();
    this.watchLeader();
    return this.grab.actions.filter((a) => a.action).length;
  }

  // The browser windows of the process the shortcuts are grabbed for; none
  // without a grab.
  async windows(sender) {
    await this.requireVexlo(sender);
    if (!this.grab) return [];
    await this.requireSwitchMember(sender);
    const pid = this.grab?.pid;
    if (!pid) return [];
    return this.shell.windows().filter((w) => w.pid === pid && w.browser)
      .map((w) => [w.id, w.pid, Math.round(w.x), Math.round(w.y), Math.round(w.width), Math.round(w.height), !!w.focused]);
  }

  // Whether `sender` takes part in the switch in front: the leader, which
  // hears the keys, or a Vexlo of the browser whose window has them, which
  // shows the strip and copies the address (the browser started it). Any
  // other connection would use up the leader's copy or replace its panels.
  async requireSwitchMember(sender) {
    if (this.leader?.name === sender) return;
    const grab = this.grab;
    let member = grab?.members.get(sender);
    if (grab && !member) {
      member = this.shell.descends(sender, grab.pid).catch(() => false);
      grab.members.set(sender, member);
    }
    const ok = member ? await member : false;
    if (this.destroyed) refuse('NotServing', 'the extension is off');
    if (!ok || this.grab !== grab)
      refuse('AccessDenied', 'only the leader and the Vexlo of the browser in front may call this');
  }

  // geometry: [x, y, width, height] on the stage; size: [width, height,
  // stride] of the pixels (premultiplied B, G, R, A bytes), which may be
  // larger than the geometry on a scaled screen. load(length) reads the
  // pixels (called only once everything else passed): bytes with
  // `length` bytes or more, or null. Shown only inside the frame of the
  // focused window of the grabbed process, and never while something modal
  // is up.
  async showPanel(sender, name, geometry, size, load) {
    await this.requireVexlo(sender);
    if (!LIMITS.panels.includes(name)) refuse('InvalidArgs', 'not a panel of Vexlo');
    const [x, y, width, height] = geometry;
    const [pixelWidth, pixelHeight, stride] = size;
    const fits = (value, limit) => Number.isInteger(value) && value > 0 && value <= limit;
    if (![x, y].every(Number.isInteger) || !fits(width, LIMITS.panelWidth) || !fits(height, LIMITS.panelHeight) ||
        !fits(pixelWidth, Math.min(LIMITS.pixelSide, width * LIMITS.pixelsPerUnit)) ||
        !fits(pixelHeight, Math.min(LIMITS.pixelSide, height * LIMITS.pixelsPerUnit)) ||
        !Number.isInteger(stride) || stride < pixelWidth * 4 || stride * pixelHeight > LIMITS.panelBytes)
      refuse('InvalidArgs', 'the panel is over its limits');
    if (!this.grab) refuse('NotNow', 'Vexlo\'s browser does not have the focus');
    await this.requireSwitchMember(sender);
    const focus = this.shell.focus();
    if (!this.grab?.holding || focus?.pid !== this.grab.pid || !focus.browser || this.shell.modalUp())
      refuse('NotNow', 'Vexlo\'s browser does not have the focus');
    const area = {x, y, width, height};
    const clip = intersection(area, focus.frame);
    if (!clip) refuse('NotNow', 'the panel lies outside the browser window');
    const pixels = load(stride * pixelHeight);
    if (!pixels) refuse('InvalidArgs', 'the pixels do not fill the panel');
    this.adopt(sender, name);
    this.shell.showPanel(name, area, clip, {width: pixelWidth, height: pixelHeight, stride, pixels});
  }

  async hidePanel(sender, name) {
    await this.requireVexlo(sender);
    if (this.panels.get(name) !== sender) return;
    this.panels.delete(name);
    this.shell.hidePanel(name);
  }

  // Only the copy that the Shell itself saw asked for, once, within a second.
  async setClipboard(sender, text) {
    await this.requireVexlo(sender);
    if (typeof text !== 'string' || text.length > LIMITS.clipboardChars) refuse('InvalidArgs', 'text too long');
    if (!this.grab) refuse('NotNow', 'no copy shortcut was pressed');
    await this.requireSwitchMember(sender);
    if (!this.copyUntil || this.shell.now() > this.copyUntil) refuse('NotNow', 'no copy shortcut was pressed');
    this.copyUntil = 0;
    this.shell.setClipboard(text);
  }

  // The Shell's side.
  focusChanged() {
    const focus = this.shell.focus();
    if (this.grab && focus?.pid !== this.grab.pid) {
      this.dropGrabs();
      this.hidePanels();
    } else {
      this.updateGrabs();
    }
    if (this.leader) this.shell.emit(this.leader.name, 'FocusChanged', [focus?.id ?? 0, focus?.pid ?? 0]);
  }

  // A modal dialog (a password prompt, say) came or went.
  modalChanged() {
    if (this.shell.modalUp()) this.hidePanels();
  }

  acceleratorActivated(action) {
    if (!this.grab || !this.leader) return;
    const index = this.grab.actions.findIndex((a) => a.action === action);
    if (index < 0) return;
    const {watched, flags, held} = this.grab.actions[index];
    if (flags & COPIES) this.copyUntil = this.shell.now() + COPY_WINDOW_MS;
    this.shell.emit(this.leader.name, 'Activated', [index]);
    if (watched && !this.poll) this.startPolling(watched, held);
  }

  // Leaves nothing grabbed, shown or watched.
  destroy() {
    this.destroyed = true;
    this.resign(this.leader?.name);
    this.hidePanels();
    for (const watch of this.owners.values()) watch.cancel();
    this.owners.clear();
    for (const caller of this.callers.values()) caller.watch.cancel();
    this.callers.clear();
  }

  requireLeader(sender) {
    if (this.leader?.name !== sender) refuse('NotLeader', 'call Lead first');
  }

  dropGrabs() {
    if (!this.grab) return;
    this.releaseGrabs();
    this.grab = null;
    this.stopWatchingLeader();
  }

  releaseGrabs() {
    for (const {action} of this.grab.actions) if (action) this.shell.ungrabAccelerator(action);
    this.grab.actions = [];
    this.grab.holding = false;
    this.copyUntil = 0;
  }

  // Holds the grabbed shortcuts while they are wanted, and lets them go
  // (keeping the list) while not: only a browser window of the grabbed
  // process gets them, and only while the leader answers. Panels go with
  // them.
  updateGrabs() {
    if (!this.grab) return;
    const focus = this.shell.focus();
    const wanted = focus?.pid === this.grab.pid && !!focus.browser && !this.leaderSilent;
    if (wanted && !this.grab.holding) {
      this.grab.actions = this.grab.shortcuts.map((shortcut) => ({...shortcut, action: this.shell.grabAccelerator(shortcut.accelerator)}));
      this.grab.holding = true;
    } else if (!wanted && this.grab.holding) {
      this.releaseGrabs();
      this.hidePanels();
    }
  }

  // While it holds grabs, the leader is asked every LEADER_CHECK_MS whether
  // it answers; a question left without an answer for as long lets the
  // grabs go until an answer comes.
  watchLeader() {
    if (this.check) return;
    const check = {asking: false, since: 0, timer: null};
    this.check = check;
    check.timer = this.shell.every(LEADER_CHECK_MS, () => this.checkLeader(check));
  }

  checkLeader(check) {
    const leader = this.leader?.name;
    if (!leader || !this.grab) {
      this.stopWatchingLeader();
      return;
    }
    if (check.asking) {
      if (this.shell.now() - check.since >= LEADER_CHECK_MS) this.setLeaderSilent(true);
      return;
    }
    check.asking = true;
    check.since = this.shell.now();
    const heard = (answered) => {
      if (this.check !== check || this.leader?.name !== leader) return;
      check.asking = false;
      this.setLeaderSilent(!answered);
    };
    this.shell.ping(leader, LEADER_CHECK_MS).then(heard, () => heard(false));
  }

  setLeaderSilent(silent) {
    if (this.leaderSilent === silent) return;
    this.leaderSilent = silent;
    this.updateGrabs();
  }

  stopWatchingLeader() {
    this.check?.timer?.cancel();
    this.check = null;
  }

  hidePanels() {
    for (const name of [...this.panels.keys()]) {
      this.panels.delete(name);
      this.shell.hidePanel(name);
    }
  }

  // The switch ends with the release of `watched`: every change of the
  // modifiers until then goes to the leader, counted from `held`, the ones
  // the leader takes to be down because the shortcut fired (they may be up
  // already: the first reading tells it so).
  startPolling(watched, held) {
    const poll = {watched, last: held, timer: null};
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
    this.panels.set(name, sender);
    if (this.owners.has(sender)) return;
    this.owners.set(sender, this.shell.watchName(sender, () => {
      this.owners.get(sender)?.cancel();
      this.owners.delete(sender);
      for (const [panel, owner] of [...this.panels]) {
        if (owner !== sender) continue;
        this.panels.delete(panel);
        this.shell.hidePanel(panel);
      }
    }));
  }
}
