// SPDX-License-Identifier: MIT
#include "CompositorServices.h"

#include "CompositorAdapter.h"
#include "qt/QtClipboard.h"
#include "x11/X11DesktopWindows.h"
#include "x11/X11KeyboardHook.h"

namespace vexlo {

CompositorServices createCompositorServices(const CompositorEnvironment &environment)
{
    if (environment.session.adapter)
        return environment.session.adapter->build(environment);
    // X11, a Wayland desktop without an adapter (browsers on XWayland), or
    // no display at all.
    CompositorServices services;
    services.keyboardHook = std::make_unique<X11KeyboardHook>(environment.processes, environment.log);
    services.desktopWindows = createX11DesktopWindows();
    if (!services.desktopWindows)
        services.desktopWindows = std::make_unique<NoDesktopWindows>();
    services.clipboard = std::make_unique<QtClipboard>();
    return services;
}

} // namespace vexlo
