// SPDX-License-Identifier: MIT
#include "DisplayLoss.h"

#include "platform/system/LeaveAtOnce.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QThread>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <atomic>

namespace vexlo {

namespace {

std::function<void()> g_leave;
xcb_connection_t *g_connection = nullptr;

[[noreturn]] void leaveNow()
{
    leaveAtOnce(g_leave);
}

int onIOError(Display *)
{
    leaveNow();
}

#if VEXLO_HAVE_XSETIOERROREXITHANDLER
void onIOErrorExit(Display *, void *)
{
    leaveNow();
}
#endif

} // namespace

void leaveAtOnceWhenTheDisplayIsLost(std::function<void()> leave)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    g_leave = std::move(leave);
    g_connection = x11->connection();
    // In place of Qt's handlers, which end in exit(1).
    XSetIOErrorHandler(onIOError);
#if VEXLO_HAVE_XSETIOERROREXITHANDLER
    if (Display *display = x11->display())
        XSetIOErrorExitHandler(display, onIOErrorExit, nullptr);
#endif
    // Qt's event thread wakes the main loop when the connection breaks, but
    // Qt looks at the connection only when X events are waiting: check it
    // whenever the loop is about to sleep.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, &leaveIfTheDisplayIsLost);
}

void leaveIfTheDisplayIsLost()
{
    if (g_connection && xcb_connection_has_error(g_connection) && qGuiApp
        && QThread::currentThread() == qGuiApp->thread())
        leaveNow();
}

} // namespace vexlo
