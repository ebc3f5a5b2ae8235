// SPDX-License-Identifier: MIT
#include "QtClipboard.h"
#include "platform/x11/XcbReply.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QtGui/qguiapplication_platform.h>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace vexlo {

void QtClipboard::replaceText(const QString &text)
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    // QClipboard is not thread-safe; a call from elsewhere is moved over
    // rather than racing the event loop's selection handling.
    if (QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(app, [this, text] { replaceText(text); }, Qt::QueuedConnection);
        return;
    }
    auto *data = new QMimeData;
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

namespace {

// Sees the manager's answer among the events Qt reads; everything else goes
// on to Qt, which answers the manager's requests for our data meanwhile.
class SaveTargetsAnswer final : public QAbstractNativeEventFilter {
public:
    SaveTargetsAnswer(xcb_window_t requestor, QEventLoop &loop) : m_requestor(requestor), m_loop(loop) {}
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY
            || reinterpret_cast<const xcb_selection_notify_event_t *>(event)->requestor != m_requestor)
            return false;
        m_loop.quit();
        return true;
    }

private:
    xcb_window_t m_requestor;
    QEventLoop &m_loop;
};

} // namespace

void QtClipboard::handOver(std::chrono::milliseconds budget)
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !QGuiApplication::clipboard()->ownsClipboard())
        return;
    xcb_connection_t *connection = x11->connection();
    const xcb_atom_t manager = internAtom(connection, "CLIPBOARD_MANAGER");
    const xcb_atom_t saveTargets = internAtom(connection, "SAVE_TARGETS");
    const xcb_atom_t property = internAtom(connection, "VEXLO_SAVE_TARGETS");
    xcb_get_selection_owner_reply_t *owner
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, manager), nullptr);
    const bool managerRuns = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    if (!managerRuns || saveTargets == XCB_ATOM_NONE || property == XCB_ATOM_NONE)
        return; // nobody to hand it to: the text leaves with us

    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t requestor = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, requestor, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    QEventLoop loop;
    SaveTargetsAnswer answer(requestor, loop);
    app->installNativeEventFilter(&answer);
    xcb_convert_selection(connection, requestor, manager, saveTargets, property, XCB_CURRENT_TIME);
    xcb_flush(connection);
    // A manager that never answers costs the budget, no more.
    QTimer::singleShot(budget, &loop, &QEventLoop::quit);
    loop.exec();
    app->removeNativeEventFilter(&answer);
    xcb_destroy_window(connection, requestor);
    xcb_flush(connection);
}

} // namespace vexlo
