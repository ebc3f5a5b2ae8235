// SPDX-License-Identifier: MIT
#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vexlo {

namespace {
// Carries signals to the event loop through a non-blocking pipe: onSignal writes the signal number
// as one byte and the notifier reads it back for the callback. install sets the handlers last, so
// they find the pipe open.
int g_pipe[2] = {-1, -1};

void onSignal(int signal)
{
    // The write may change errno under the code that was interrupted.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}
} // namespace

void TerminationSignals::install(std::function<void(int)> callback)
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [callback = std::move(callback)] {
        unsigned char byte = 0;
        // Reads until the pipe is empty, so two signals that arrived before the loop woke give two
        // calls.
        while (::read(g_pipe[0], &byte, 1) == 1)
            callback(byte);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace vexlo
