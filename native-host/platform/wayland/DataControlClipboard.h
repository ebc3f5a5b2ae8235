// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Clipboard.h"

#include <QString>

#include <functional>
#include <memory>

namespace vexlo {

class Scheduler;

// The clipboard of a Wayland session through the wlroots data-control
// protocol, on a connection of our own: it needs no keyboard focus, where
// Qt's clipboard on Wayland drops text from a window that has none. The
// process serves the text to pasting clients for as long as it runs (or
// until something else is copied). Where the compositor offers no
// data-control, `fallback` takes the text.
//
// Any client of the compositor may ask for the text, with a pipe it never
// reads: each paste is written from the main loop as the pipe takes it,
// a few at a time (a new one pushes out the oldest), and given up after a
// while.
class DataControlClipboard final : public Clipboard {
public:
    using Log = std::function<void(const QString &)>;
    DataControlClipboard(std::unique_ptr<Clipboard> fallback, Scheduler &scheduler, Log log);

    // Pastes served at once, and how long one may take.
    static constexpr std::size_t maxPastes = 8;
    static constexpr double pasteTimeout = 5.0;
    ~DataControlClipboard() override;

    void replaceText(const QString &text) override;
    // Wayland has no clipboard manager protocol: what we offer goes with us
    // unless the desktop runs a clipboard keeper of its own.
    void handOver(std::chrono::milliseconds budget) override;

    struct State;

private:
    bool connect();

    std::unique_ptr<Clipboard> m_fallback;
    Scheduler &m_scheduler;
    Log m_log;
    std::unique_ptr<State> m_state;
    bool m_failed = false;
};

} // namespace vexlo
