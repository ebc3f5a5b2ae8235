// Vexlo's GNOME Shell extension: the Shell operations service.js needs, and
// the D-Bus object that serves com.vexlo.GnomeShell1 to Vexlo. The object
// lives on the Shell's own connection, so Vexlo reaches it at the unique
// name that owns org.gnome.Shell, which no other process can take: the
// extension owns no bus name of its own.
import Clutter from 'gi://Clutter';
import Cogl from 'gi://Cogl';
import GLib from 'gi://GLib';
import Gio from 'gi://Gio';
import GioUnix from 'gi://GioUnix';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';
import St from 'gi://St';

import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';

import {
  INTERFACE, INTERFACE_XML, OBJECT_PATH, ServiceError, VexloService, callerDescendsFrom, callerIsVexlo, isBrowserWindow,
  isMemfdLink, parentOfStat, pidOfPidfd, readExactly,
} from './service.js';
import {pixelWriter} from './shellApi.js';

const NORMAL_TYPES = [Meta.WindowType.NORMAL, Meta.WindowType.DIALOG, Meta.WindowType.MODAL_DIALOG, Meta.WindowType.UTILITY];
const BUS = ['org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus'];

// Vexlo's leader answers this on its own connection, from the thread that
// runs it: a leader stopped or hung does not.
const LEADER_CHECK = ['/com/vexlo/GnomeLeader', 'com.vexlo.GnomeLeader1', 'Alive'];

// Whether a window is a supported browser's, as the Shell knows it: the
// application it matched the window to, and the window's class (its app id
// on Wayland).
function browserWindow(window) {
  const app = Shell.WindowTracker.get_default().get_window_app(window);
  return isBrowserWindow({appId: app?.get_id() ?? null, wmClass: window.get_wm_class()});
}

function windowFacts(window) {
  const frame = window.get_frame_rect();
  return {
    id: window.get_stable_sequence(), pid: window.get_pid(), browser: browserWindow(window),
    x: frame.x, y: frame.y, width: frame.width, height: frame.height,
  };
}

function readText(path) {
  try {
    const [, contents] = GLib.file_get_contents(path);
    return new TextDecoder().decode(contents);
  } catch {
    return null;
  }
}

function readLink(path) {
  try {
    return GLib.file_read_link(path);
  } catch {
    return null;
  }
}

// What the bus daemon knows of the process behind the connection `sender`:
// its process file descriptor where the bus gives one (a pid alone may be
// reused once the process is gone), else its pid, which `decide` reads
// while the connection is still there. decide(credentials, fds) reads the
// descriptors before it returns; they are closed then. False when the bus
// does not say.
function judgeCaller(connection, sender, decide) {
  return new Promise((resolve) => {
    connection.call_with_unix_fd_list(...BUS, 'GetConnectionCredentials', new GLib.Variant('(s)', [sender]),
      new GLib.VariantType('(a{sv})'), Gio.DBusCallFlags.NONE, -1, null, null, (_connection, result) => {
        let fds = [];
        try {
          const [reply, fdList] = connection.call_with_unix_fd_list_finish(result);
          fds = fdList ? fdList.steal_fds() : [];
          const [credentials] = reply.recursiveUnpack();
          resolve(decide(credentials, fds));
        } catch {
          resolve(false);
        } finally {
          for (const fd of fds) GLib.close(fd);
        }
      });
  });
}

const pidOf = (fd) => pidOfPidfd(readText(`/proc/self/fdinfo/${fd}`));

// Whether the connection `sender` belongs to a Vexlo program of this user.
function identify(connection, sender) {
  const uid = new Gio.Credentials().get_unix_user();
  return judgeCaller(connection, sender, (credentials, fds) => callerIsVexlo(credentials, {
    uid,
    fds,
    pidOf,
    executable: (pid) => readLink(`/proc/${pid}/exe`),
    connected: () => nameHasOwner(connection, sender),
  }));
}

// Whether the process behind `sender` is `pid` or one it started.
function descends(connection, sender, pid) {
  return judgeCaller(connection, sender, (credentials, fds) => callerDescendsFrom(credentials, pid, {
    fds,
    pidOf,
    parentOf: (child) => parentOfStat(readText(`/proc/${child}/stat`)),
    connected: () => nameHasOwner(connection, sender),
  }));
}

// Whether the leader `name` answers within `timeout` ms: any reply, an
// error too (an older Vexlo has no such object), but not the bus saying
// that none came.
function ping(connection, name, timeout) {
  return new Promise((resolve) => {
    connection.call(name, ...LEADER_CHECK, null, null, Gio.DBusCallFlags.NO_AUTO_START, timeout, null, (_connection, result) => {
      try {
        connection.call_finish(result);
        resolve(true);
      } catch (error) {
        resolve(Gio.DBusError.is_remote_error(error) &&
          Gio.DBusError.get_remote_error(error) !== 'org.freedesktop.DBus.Error.NoReply');
      }
    });
  });
}

function nameHasOwner(connection, name) {
  return new Promise((resolve) => {
    connection.call(...BUS, 'NameHasOwner', new GLib.Variant('(s)', [name]), new GLib.VariantType('(b)'),
      Gio.DBusCallFlags.NONE, -1, null, (_connection, result) => {
        try {
          resolve(connection.call_finish(result).deepUnpack()[0]);
        } catch {
          // When in doubt, the leader it asks about stays.
          resolve(true);
        }
      });
  });
}

// The pixels in the memory file `fd`, as bytes that go to the texture as
// they are: `length` of them, or null. This runs on the Shell's main thread,
// so nothing here may wait on the sender: only a memory file is read (its
// link names it, read without opening anything), through the descriptor
// that came (reopening it through /proc is an open, which a lease can hold
// up), from where it stands: Vexlo writes its pixels with pwrite, which
// leaves it at the start.
function readPixels(fd, length) {
  if (fd === undefined || !isMemfdLink(readLink(`/proc/self/fd/${fd}`))) return null;
  const stream = new GioUnix.InputStream({fd, close_fd: false});
  try {
    const bytes = readExactly((count) => stream.read_bytes(count, null).toArray(), length);
    return bytes ? new GLib.Bytes(bytes) : null;
  } catch {
    return null;
  } finally {
    stream.close(null);
  }
}

// Whether something modal is up: a password prompt, the overview, a menu of
// the Shell. Vexlo's panels never show then.
function modalUp() {
  return Main.modalCount > 0 || Main.layoutManager.modalDialogGroup.get_children().some((dialog) => dialog.visible);
}

// Our panels: actors above the windows, below the Shell's modal dialogs
// (addChrome puts them under the top window group, which the dialogs are
// above), clipped to the browser window they belong to. They take the
// pointer's clicks (a click with Control held would otherwise open a link in
// the page beneath) and never the keyboard. A hidden panel is destroyed.
class Panels {
  constructor() {
    this.actors = new Map();
    this.write = pixelWriter({Clutter, stage: global.stage});
  }

  show(name, geometry, clip, image) {
    const content = St.ImageContent.new_with_preferred_size(image.width, image.height);
    this.write(content, image.pixels, Cogl.PixelFormat.BGRA_8888_PRE, image.width, image.height, image.stride);
    let actor = this.actors.get(name);
    if (!actor) {
      actor = new Clutter.Actor({reactive: true, name: `vexlo-${name}`});
      Main.layoutManager.addChrome(actor);
      this.actors.set(name, actor);
    }
    actor.set_content(content);
    actor.set_position(geometry.x, geometry.y);
    actor.set_size(geometry.width, geometry.height);
    actor.set_clip(clip.x - geometry.x, clip.y - geometry.y, clip.width, clip.height);
    actor.show();
  }

  hide(name) {
    this.actors.get(name)?.destroy();
    this.actors.delete(name);
  }

  destroy() {
    for (const name of [...this.actors.keys()]) this.hide(name);
  }
}

export default class VexloExtension extends Extension {
  enable() {
    const connection = Gio.DBus.session;
    const display = global.display;
    const info = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).lookup_interface(INTERFACE);
    this._panels = new Panels();
    this._bindings = new Set();
    this._service = new VexloService({
      version: this.metadata['version-name'],
      now: () => GLib.get_monotonic_time() / 1000,
      identify: (sender) => identify(connection, sender),
      connected: (sender) => nameHasOwner(connection, sender),
      descends: (sender, pid) => descends(connection, sender, pid),
      ping: (sender, timeout) => ping(connection, sender, timeout),
      focus: () => {
        const window = display.focus_window;
        if (!window) return null;
        const {x, y, width, height} = window.get_frame_rect();
        return {id: window.get_stable_sequence(), pid: window.get_pid(), browser: browserWindow(window), frame: {x, y, width, height}};
      },
      windows: () => {
        const focused = display.focus_window;
        return display.list_all_windows()
          .filter((window) => !window.is_override_redirect() && NORMAL_TYPES.includes(window.get_window_type()))
          .map((window) => ({...windowFacts(window), focused: window === focused}));
      },
      modalUp,
      grabAccelerator: (accelerator) => {
        const action = display.grab_accelerator(accelerator, Meta.KeyBindingFlags.NONE);
        if (action === Meta.KeyBindingAction.NONE) return 0;
        const binding = Meta.external_binding_name_for_action(action);
        // Also while a popup menu of the browser is open.
        Main.wm.allowKeybinding(binding, Shell.ActionMode.NORMAL | Shell.ActionMode.POPUP);
        this._bindings.add(action);
        return action;
      },
      ungrabAccelerator: (action) => {
        display.ungrab_accelerator(action);
        Main.wm.allowKeybinding(Meta.external_binding_name_for_action(action), Shell.ActionMode.NONE);
        this._bindings.delete(action);
      },
      modifiers: () => global.get_pointer()[2],
      every: (ms, tick) => {
        let id = GLib.timeout_add(GLib.PRIORITY_HIGH, ms, () => {
          tick();
          return GLib.SOURCE_CONTINUE;
        });
        return {
          cancel: () => {
            if (id) GLib.source_remove(id);
            id = 0;
          },
        };
      },
      watchName: (name, vanished) => {
        let id = Gio.bus_watch_name_on_connection(connection, name, Gio.BusNameWatcherFlags.NONE, null, () => vanished());
        return {
          cancel: () => {
            if (id) Gio.bus_unwatch_name(id);
            id = 0;
          },
        };
      },
      emit: (destination, signal, values) => {
        const types = {FocusChanged: '(uu)', Activated: '(u)', ModifiersChanged: '(u)'};
        connection.emit_signal(destination, OBJECT_PATH, INTERFACE, signal, new GLib.Variant(types[signal], values));
      },
      showPanel: (name, geometry, clip, image) => this._panels.show(name, geometry, clip, image),
      hidePanel: (name) => this._panels.hide(name),
      setClipboard: (text) => St.Clipboard.get_default().set_text(St.ClipboardType.CLIPBOARD, text),
    });

    this._signals = [
      [display, display.connect('notify::focus-window', () => this._service.focusChanged())],
      [display, display.connect('accelerator-activated', (_display, action) => this._service.acceleratorActivated(action))],
      // A modal dialog takes the stage's key focus when it opens.
      [global.stage, global.stage.connect('notify::key-focus', () => this._service.modalChanged())],
    ];
    this._registration = connection.register_object(OBJECT_PATH, info,
      (_connection, sender, _path, _interface, method, parameters, invocation) => this._call(sender, method, parameters, invocation),
      null, null);
    // Vexlo waits for this after a lock screen or a new start of ours.
    this._serving(true);
  }

  disable() {
    const connection = Gio.DBus.session;
    this._serving(false);
    connection.unregister_object(this._registration);
    for (const [object, id] of this._signals) object.disconnect(id);
    this._service.destroy();
    // Whatever is still grabbed (nothing, unless the service missed a drop).
    for (const action of this._bindings) global.display.ungrab_accelerator(action);
    this._panels.destroy();
    this._service = this._panels = this._bindings = this._signals = this._registration = null;
  }

  _serving(serving) {
    Gio.DBus.session.emit_signal(null, OBJECT_PATH, INTERFACE, 'Serving', new GLib.Variant('(b)', [serving]));
  }

  _call(sender, method, parameters, invocation) {
    this._answer(this._service, sender, method, parameters, invocation).then(
      (reply) => invocation.return_value(reply),
      (error) => {
        if (error instanceof ServiceError) invocation.return_dbus_error(error.dbusName, error.message);
        else invocation.return_dbus_error(`${INTERFACE}.Error.Failed`, String(error));
      });
  }

  async _answer(service, sender, method, parameters, invocation) {
    switch (method) {
    case 'Hello':
      return new GLib.Variant('(su)', service.hello());
    case 'Lead':
      return new GLib.Variant('(uu)', await service.lead(sender));
    case 'Resign':
      service.resign(sender);
      return null;
    case 'Grab': {
      const [pid, shortcuts] = parameters.deepUnpack();
      return new GLib.Variant('(u)', [service.grabShortcuts(sender, pid, shortcuts)]);
    }
    case 'Windows':
      return new GLib.Variant('(a(uuiiiib))', [await service.windows(sender)]);
    case 'ShowPanel': {
      const name = parameters.get_child_value(0).unpack();
      const geometry = parameters.get_child_value(1).deepUnpack();
      const size = parameters.get_child_value(2).deepUnpack();
      // The pixels come in a memory file; every descriptor that came with
      // the call is ours to close.
      const fds = invocation.get_message().get_unix_fd_list()?.steal_fds() ?? [];
      try {
        const fd = fds[parameters.get_child_value(3).get_handle()];
        await service.showPanel(sender, name, geometry, size, (length) => readPixels(fd, length));
      } finally {
        for (const fd of fds) GLib.close(fd);
      }
      return null;
    }
    case 'HidePanel':
      await service.hidePanel(sender, parameters.get_child_value(0).unpack());
      return null;
    case 'SetClipboard':
      await service.setClipboard(sender, parameters.get_child_value(0).unpack());
      return null;
    }
    throw new ServiceError('UnknownMethod', method);
  }
}
