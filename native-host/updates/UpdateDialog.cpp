// SPDX-License-Identifier: MIT
#include "UpdateDialog.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

namespace vexlo {

QtUpdateDialogs::QtUpdateDialogs(std::function<void(const QUrl &)> openUrl)
    : m_openUrl(std::move(openUrl))
{
    if (!m_openUrl)
        m_openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
}

QtUpdateDialogs::~QtUpdateDialogs() { delete m_dialog; }

void QtUpdateDialogs::showUpdateResult(const UpdateDialogContent &content)
{
    delete m_dialog;
    auto *box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Software Update"));
    box->setIcon(content.kind == UpdateDialogContent::Kind::CheckFailed ? QMessageBox::Warning
                                                                         : QMessageBox::Information);
    box->setText(content.headline);
    box->setInformativeText(content.text);
    if (const auto url = content.downloadUrl; url && isOpenableDownloadUrl(*url)) {
        QPushButton *open = box->addButton(QString::fromLatin1(openDownloadButtonText), QMessageBox::AcceptRole);
        box->setDefaultButton(open);
        QObject::connect(open, &QPushButton::clicked, box, [openUrl = m_openUrl, url = *url] { openUrl(url); });
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    } else {
        box->addButton(QMessageBox::Ok);
    }
    m_dialog = box;
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace vexlo
