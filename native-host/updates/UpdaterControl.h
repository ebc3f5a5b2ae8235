// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <functional>

namespace vexlo {

// What the setup window's "Check for Updates..." button and menu item need
// of the updater.
class UpdaterControl {
public:
    virtual ~UpdaterControl() = default;
    // Whether a user-started check is possible now: false until the updater
    // is started and while a check runs.
    virtual bool canCheckForUpdates() const = 0;
    // The current value at once, then every published one while `context` lives.
    virtual void observeCanCheckForUpdates(QObject *context, std::function<void(bool)> receiver) = 0;
    // A check whose result the updater shows in its own dialog.
    virtual void checkForUpdates() = 0;
};

} // namespace vexlo
