// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace vexlo {

class Scheduler;
class Watchdog;

// Takes the keyboard while a switch is in progress, for compositors whose
// key bindings cannot tell when a modifier goes up after its shortcut: with
// the keyboard, the release of Control arrives here. Keys held when the
// keyboard arrives count, so a release before that is a release.
class ModifierWatch {
public:
    // Every change of the modifier flags seen while watching.
    using FlagsChanged = std::function<void(std::uint64_t flags)>;
    virtual ~ModifierWatch() = default;
    // Watches until none of `watched` is held any more, then gives the
    // keyboard back to the window that had it.
    virtual void watch(std::uint64_t watched) = 0;
    virtual void stopWatching() = 0;
    virtual bool watching() const = 0;

    // Without the keyboard we cannot see the release: a compositor that does
    // not hand it over within this long ends the switch rather than leave it
    // running.
    static constexpr double keyboardTimeout = 1.0;
};

// A surface of the layer-shell protocol above every window that takes the
// keyboard exclusively while it shows, on a connection of its own. The
// browser keeps its window active meanwhile (the compositor moves only the
// keyboard). With a `watchdog`, the keyboard comes back even when our main
// thread stops answering while the surface holds it: the watchdog cuts the
// connection. Nothing when the compositor offers no layer shell.
std::unique_ptr<ModifierWatch> createLayerShellModifierWatch(Scheduler &scheduler, ModifierWatch::FlagsChanged report,
                                                             std::function<void(const QString &)> log,
                                                             std::shared_ptr<Watchdog> watchdog = nullptr);

using ModifierWatches = std::function<std::unique_ptr<ModifierWatch>(ModifierWatch::FlagsChanged)>;
// The watches a hook makes for each switch: a layer-shell surface where the
// compositor offers one, else an ordinary window of ours.
ModifierWatches layerShellOrWindowWatches(Scheduler &scheduler, std::function<void(const QString &)> log,
                                          std::shared_ptr<Watchdog> watchdog = nullptr);

} // namespace vexlo
