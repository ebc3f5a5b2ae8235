// SPDX-License-Identifier: MIT
#pragma once

#include "Placement.h"
#include "platform/DesktopWindows.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace vexlo {

class ProcessTree;

// Finds the window of the enabled browser in front and its frame in
// bottom-left logical coordinates. Nothing is cached: every showing asks anew.
class BrowserWindowLocator {
public:
    struct Services {
        const DesktopWindows &windows;
        const ProcessTree &processes;
        std::function<QSet<QString>()> enabledBundleIds;
        std::function<ScreenLayout()> screens;
    };

    explicit BrowserWindowLocator(Services services) : m_services(std::move(services)) {}

    std::optional<ScreenRect> getBrowserWindowFrame() const;

private:
    std::optional<ScreenRect> getWindowFrame(WindowId window) const;

    Services m_services;
};

// The monitors Qt knows, converted to bottom-left coordinates, with the
// scale of each.
ScreenLayout screenLayoutFromQt();

} // namespace vexlo
