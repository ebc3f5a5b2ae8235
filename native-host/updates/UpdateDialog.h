// SPDX-License-Identifier: MIT
#pragma once

#include "UpdaterViewModel.h"

#include <QMessageBox>
#include <QPointer>

#include <functional>



namespace vexlo {

inline constexpr char openDownloadButtonText[] = "Open Download Page";

// The updater's result as a message box. It does not block: the main loop
// (and the notifications it serves) runs on while it is open.
class QtUpdateDialogs final : public UpdateDialogs {
public:
    // How an address reaches the browser; QDesktopServices by default.
    explicit QtUpdateDialogs(std::function<void(const QUrl &)> openUrl = {});
    ~QtUpdateDialogs() override;

    void showUpdateResult(const UpdateDialogContent &content) override;
    // The open dialog, if any.
    QMessageBox *dialog() const { return m_dialog; }

private:
    std::function<void(const QUrl &)> m_openUrl;
    QPointer<QMessageBox> m_dialog;
};

} // namespace vexlo
