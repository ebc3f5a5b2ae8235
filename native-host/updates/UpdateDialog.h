// SPDX-License-Identifier: MIT
#pragma once

#include "UpdaterViewModel.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QAbstractButton;
class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;

namespace vexlo {

inline constexpr char openDownloadButtonText[] = "Open Download Page";

// The updater's result. Every text in it may come from the vendor's
// document, so all of it is plain text: no markup is drawn, no address in it
// can be followed, and the release notes scroll in a box of their own, so a
// long text never pushes the buttons off the screen. Only the download
// button opens anything, and only an https address.
class UpdateDialog final : public QDialog {
    Q_OBJECT
public:
    UpdateDialog(const UpdateDialogContent &content, std::function<void(const QUrl &)> openUrl);

    QString headline() const;
    QString text() const;
    // Empty, and the box hidden, when the check brought none.
    QString releaseNotes() const;
    QList<QAbstractButton *> buttons() const;

    QLabel *headlineLabel() const { return m_headline; }
    QLabel *textLabel() const { return m_text; }
    QPlainTextEdit *notesView() const { return m_notes; }

private:
    QLabel *m_headline = nullptr;
    QLabel *m_text = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};

// Shows the updater's result in an UpdateDialog. It does not block: the main
// loop (and the notifications it serves) runs on while it is open.
class QtUpdateDialogs final : public UpdateDialogs {
public:
    // How an address reaches the browser; QDesktopServices by default.
    explicit QtUpdateDialogs(std::function<void(const QUrl &)> openUrl = {});
    ~QtUpdateDialogs() override;

    void showUpdateResult(const UpdateDialogContent &content) override;
    // The open dialog, if any.
    UpdateDialog *dialog() const { return m_dialog; }

private:
    std::function<void(const QUrl &)> m_openUrl;
    QPointer<UpdateDialog> m_dialog;
};

} // namespace vexlo
