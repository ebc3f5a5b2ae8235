// SPDX-License-Identifier: MIT
#pragma once

#include "DesktopSession.h"

#include <span>

namespace vexlo {

struct CompositorEnvironment;
struct CompositorServices;

// One Wayland compositor Vexlo speaks to: how it recognises its session, how
// it builds the keyboard hook, the desktop windows and the clipboard (and
// with them what they find missing), and what the setup window says there.
// Each adapter folder defines its entry; CompositorAdapters.cpp lists them.
struct CompositorAdapter {
    // For the log and the setup window: "sway", "GNOME".
    const char *name;
    // Whether a Wayland session with this environment is this compositor's,
    // by what is there to talk to (its socket answers, its service on the
    // session bus), not by the desktop's name alone. It may ask, briefly,
    // before Qt runs.
    bool (*recognises)(const EnvironmentLookup &environment);
    // How the shortcuts travel here, ending the session's log line.
    const char *shortcutsThrough;
    // Called once the QGuiApplication runs.
    CompositorServices (*build)(const CompositorEnvironment &environment);
    // The setup window's notice on this desktop; null: none.
    DesktopNotice (*setupNotice)(const QString &home) = nullptr;
    // When the session is this desktop's but `recognises` said no (an older
    // release, say): why it cannot be served, in plain words for the setup
    // window and the extension's popup; empty: nothing to add. Null: never.
    QString (*notServed)(const EnvironmentLookup &environment) = nullptr;
};

// Every adapter, in the order they are asked: the first that recognises the
// session serves it.
std::span<const CompositorAdapter *const> compositorAdapters();

// Whether XDG_CURRENT_DESKTOP, a colon-separated list most specific first
// ("ubuntu:GNOME"), names `desktop`.
bool currentDesktopNames(const EnvironmentLookup &environment, const char *desktop);

} // namespace vexlo
