// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>

namespace vexlo::test {

// A Wayland compositor with only what Vexlo's own connections use: a seat
// with a keyboard, surfaces with shared-memory buffers, the layer shell
// (a surface that asks for the keyboard exclusively gets it once it shows)
// and wlroots' data-control clipboard. It runs on a thread of its own; the
// code under test connects through WAYLAND_DISPLAY and XDG_RUNTIME_DIR,
// which the constructor sets for this process. Calls from the test run on
// the compositor's thread and return when they are done.
class FakeCompositor {
public:
    FakeCompositor();
    ~FakeCompositor();
    FakeCompositor(const FakeCompositor &) = delete;
    FakeCompositor &operator=(const FakeCompositor &) = delete;

    // Clients connected now (one that broke the protocol is cut off).
    int clients() const;

    // The keyboard: which modifiers are held (our flag bits: KeyCodes.h),
    // sent to whoever has the keyboard.
    void holdModifiers(std::uint64_t flags);
    // Whether a layer surface has the keyboard (else the window below,
    // the browser, has it).
    bool layerSurfaceHasKeyboard() const;
    int layerSurfaces() const;
    // Another window takes the keyboard from the layer surface.
    void takeKeyboard();
    // While set, no layer surface gets the keyboard (a window holds on to it).
    void refuseKeyboard(bool refuse);

    // The clipboard: the mime types the selection offers (empty: none).
    QStringList selection() const;
    // A client pastes: the compositor asks the selection's owner to write
    // into a pipe; the read end is the caller's.
    int paste(const QByteArray &mime);
    // Another application copies: the current selection is cancelled.
    void otherApplicationCopies();

    struct State;

private:
    void run(const std::function<void()> &job) const;

    QTemporaryDir m_runtime;
    std::unique_ptr<State> m_state;
};

// Reads everything from a descriptor until the writer closes it (or the
// limit passes), then closes it. Nothing when the limit passed first.
std::optional<QByteArray> readAll(int fd, std::chrono::milliseconds limit);

} // namespace vexlo::test
