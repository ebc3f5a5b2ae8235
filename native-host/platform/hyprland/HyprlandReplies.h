// SPDX-License-Identifier: MIT
#pragma once

#include "platform/DesktopWindows.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>
#include <vector>

namespace vexlo::hypr {

// One window as "j/clients" and "j/activewindow" describe it.
struct Client {
    quint64 address = 0;
    pid_t pid = 0;
    QString windowClass; // the Wayland app_id, or the X class
    QString title;
    WindowFrame frame;   // layout coordinates, top left, y down
    int focusHistory = -1; // 0: the most recently focused; -1: never
};

// In focus order, the most recently focused first. Nothing for a reply that
// is not such a list.
std::optional<std::vector<Client>> parseClients(const QByteArray &json);
// "{}" when no window has the focus: an empty optional inside.
std::optional<std::optional<Client>> parseActiveWindow(const QByteArray &json);

// The address an event names: hexadecimal, with or without "0x".
std::optional<quint64> parseAddress(QByteArrayView text);

struct Version {
    int major = 0;
    int minor = 0;
    int patch = 0;
    auto operator<=>(const Version &) const = default;
    QString text() const { return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch); }
};
// "j/version": its "version", or a release tag ("v0.56.0-b1").
std::optional<Version> parseVersion(const QByteArray &json);
// Whether "j/status" names the Lua configuration (0.55 and later); older
// releases answer "unknown request".
bool configuredInLua(const QByteArray &statusReply);

// One key binding as "binds" reports it.
struct Bind {
    quint32 modmask = 0;
    QString submap;
    QString key;        // a keysym name, or empty
    int keycode = 0;    // an X key code, or 0
    bool mouse = false;
    bool catchAll = false;
    QString description;
    QString dispatcher;
    QString arg;
};
// "j/binds"; nothing when it is not valid JSON (0.56.0 writes some fields
// out of order and unquoted).
std::optional<std::vector<Bind>> parseBinds(const QByteArray &json);
// The plain "binds" reply, whose shape has not changed in the releases we
// know. A binding made in Lua by key code shows there by what it was given,
// "CTRL + code:23", which is read as its key code.
std::vector<Bind> parseBindsText(const QByteArray &text);
// Whether the JSON list leaves out which key some binding is on: a binding
// made in Lua by key code has neither key nor key code there.
bool keysMissing(const std::vector<Bind> &binds);

} // namespace vexlo::hypr
