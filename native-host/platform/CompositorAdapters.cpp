// SPDX-License-Identifier: MIT
#include "CompositorAdapter.h"

#include "gnome/GnomeAdapter.h"
#include "hyprland/HyprlandAdapter.h"
#include "kde/KdeAdapter.h"
#include "sway/SwayAdapter.h"

namespace vexlo {

std::span<const CompositorAdapter *const> compositorAdapters()
{
    // A compositor's own socket is the surest sign, so sway and Hyprland come
    // before the adapters that go by the desktop's name.
    static const CompositorAdapter *const adapters[] = {&swayAdapter, &hyprlandAdapter, &gnomeAdapter, &kdeAdapter};
    return adapters;
}

DesktopSession detectDesktopSession()
{
    return detectDesktopSession([](const char *name) { return qEnvironmentVariable(name); }, compositorAdapters());
}

} // namespace vexlo
