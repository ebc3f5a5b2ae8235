// Vexlo's GNOME Shell extension: the Shell operations service.js needs, and
// the D-Bus object that serves com.vexlo.GnomeShell1 to Vexlo.
import Clutter from 'gi://Clutter';
import Cogl from 'gi://Cogl';
import GLib from 'gi://GLib';
import Gio from 'gi://Gio';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';
import St from 'gi://St';

import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';

import {BUS_NAME, INTERFACE, INTERFACE_XML, OBJECT_PATH, ServiceError, VexloService} from './service.js';
import {pixelWriter} from './shellApi.js';

const NORMAL_TYPES = [Meta.WindowType.NORMAL, Meta.WindowType.DIALOG, Meta.WindowType.MODAL_DIALOG, Meta.WindowType.UTILITY];

function windowFacts(window) {
  const frame = window.get_frame_rect();
  return {id: window.get_stable_sequence(), pid: window.get_pid(), x: frame.x, y: frame.y, width: frame.width, height: frame.height};
}

// Our panels: actors above every window that show Vexlo's pixels. They take
// the pointer's clicks (a click with Control held would otherwise open a
// link in the page beneath) and never the keyboard.
class Panels {
  constructor() {
    this.actors = new Map();
    this.write = pixelWriter({Clutter, stage: global.stage});
  }

  show(name, geometry, image) {
    let actor = this.actors.get(name);
    if (!actor) {
      actor = new Clutter.Actor({reactive: true, name: `vexlo-${name}`});
      Main.layoutManager.addTopChrome(actor);
      this.actors.set(name, actor);
    }
    const content = St.ImageContent.new_with_preferred_size(image.width, image.height);
    this.write(content, image.pixels, Cogl.PixelFormat.BGRA_8888_PRE, image.width, image.height, image.stride);
    actor.set_content(content);
    actor.set_position(geometry.x, geometry.y);
    actor.set_size(geometry.width, geometry.height);
    actor.show();
  }

  hide(name) {
    this.actors.get(name)?.hide();
  }

  destroy() {
    for (const actor of this.actors.values()) {
      Main.layoutManager.removeChrome(actor);
      actor.destroy();
    }
    this.actors.clear();
  }
}

export default class VexloExtension extends Extension {
  enable() {
    const connection = Gio.DBus.session;
    const display = global.display;
    this._panels = new Panels();
    this._bindings = new Set();
    this._service = new VexloService({
      version: this.metadata['version-name'],
      focus: () => {
        const window = display.focus_window;
        return window ? {id: window.get_stable_sequence(), pid: window.get_pid()} : null;
      },
      windows: () => {
        const focused = display.focus_window;
        return display.list_all_windows()
          .filter((window) => !window.is_override_redirect() && NORMAL_TYPES.includes(window.get_window_type()))
          .map((window) => ({...windowFacts(window), focused: window === focused}));
      },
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
      showPanel: (name, geometry, image) => this._panels.show(name, geometry, image),
      hidePanel: (name) => this._panels.hide(name),
      setClipboard: (text) => St.Clipboard.get_default().set_text(St.ClipboardType.CLIPBOARD, text),
    });

    this._signals = [
      display.connect('notify::focus-window', () => this._service.focusChanged()),
      display.connect('accelerator-activated', (_display, action) => this._service.acceleratorActivated(action)),
    ];
    const info = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).lookup_interface(INTERFACE);
    this._registration = connection.register_object(OBJECT_PATH, info,
      (_connection, sender, _path, _interface, method, parameters, invocation) => this._call(sender, method, parameters, invocation),
      null, null);
    this._name = Gio.bus_own_name_on_connection(connection, BUS_NAME, Gio.BusNameOwnerFlags.NONE, null, null);
  }

  disable() {
    const connection = Gio.DBus.session;
    Gio.bus_unown_name(this._name);
    connection.unregister_object(this._registration);
    for (const id of this._signals) global.display.disconnect(id);
    this._service.destroy();
    // Whatever is still grabbed (nothing, unless the service missed a drop).
    for (const action of this._bindings) global.display.ungrab_accelerator(action);
    this._panels.destroy();
    this._service = this._panels = this._bindings = this._signals = null;
  }

  _call(sender, method, parameters, invocation) {
    const service = this._service;
    try {
      let reply = null;
      switch (method) {
      case 'Hello':
        reply = new GLib.Variant('(s)', [service.hello()]);
        break;
      case 'Lead':
        reply = new GLib.Variant('(uu)', service.lead(sender));
        break;
      case 'Resign':
        service.resign(sender);
        break;
      case 'Grab': {
        const [pid, shortcuts] = parameters.deepUnpack();
        reply = new GLib.Variant('(u)', [service.grabShortcuts(sender, pid, shortcuts)]);
        break;
      }
      case 'Windows':
        reply = new GLib.Variant('(a(uuiiiib))', [service.windows()]);
        break;
      case 'ShowPanel': {
        // The pixels stay bytes all the way to the texture.
        const name = parameters.get_child_value(0).unpack();
        const geometry = parameters.get_child_value(1).deepUnpack();
        const size = parameters.get_child_value(2).deepUnpack();
        const pixels = parameters.get_child_value(3).get_data_as_bytes();
        service.showPanel(sender, name, geometry, size, pixels, pixels.get_size());
        break;
      }
      case 'HidePanel':
        service.hidePanel(sender, parameters.get_child_value(0).unpack());
        break;
      case 'SetClipboard':
        service.setClipboard(parameters.get_child_value(0).unpack());
        break;
      }
      invocation.return_value(reply);
    } catch (error) {
      if (error instanceof ServiceError) invocation.return_dbus_error(error.dbusName, error.message);
      else invocation.return_dbus_error(`${INTERFACE}.Error.Failed`, String(error));
    }
  }
}
