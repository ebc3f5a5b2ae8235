// SPDX-License-Identifier: MIT
#include "QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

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

} // namespace vexlo
