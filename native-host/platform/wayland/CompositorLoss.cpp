// SPDX-License-Identifier: MIT
#include "CompositorLoss.h"

#include "platform/system/LeaveAtOnce.h"

#include <QGuiApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

namespace vexlo {

namespace {

std::function<void()> g_leave;
std::atomic<bool> g_installed{false};

[[noreturn]] void leaveNow()
{
    leaveAtOnce(g_leave);
}

} // namespace

void leaveAtOnceWhenTheCompositorIsLost(std::function<void()> leave)
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("wayland"))
        return;
    g_leave = std::move(leave);
    g_installed = true;
}

void leaveIfTheCompositorIsLost(const QString &message)
{
    // Qt's words, the same from 6.4 to 6.11: "The Wayland connection broke"
    // and "The Wayland connection experienced a fatal error".
    if (!g_installed || !message.startsWith(QLatin1String("The Wayland connection")))
        return;
    if (QThread::currentThread() == qGuiApp->thread())
        leaveNow();
    // Qt's own thread: the main thread leaves, and this one waits for it
    // rather than end the process under it.
    QMetaObject::invokeMethod(qGuiApp, [] { leaveNow(); }, Qt::QueuedConnection);
    std::this_thread::sleep_for(std::chrono::seconds(3));
}

} // namespace vexlo
