// SPDX-License-Identifier: MIT
#pragma once

#include "config/BrowserInfo.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace vexlo {

class BrowserConfigManager;
class Symbol;
class ToggleSwitch;

// One installed browser: a header that folds the panel in and out, and a
// panel that enables or disables the browser, sets window combining and warns
// about a manually loaded extension. Everything it shows is read from the
// manager's current entry for the browser, never from the snapshot it was
// built with.
class BrowserRow final : public QWidget {
    Q_OBJECT
public:
    BrowserRow(const BrowserInfo &browser, BrowserConfigManager &config, QWidget *parent = nullptr);

    QString browserId() const { return m_browser.id; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

private:
    std::optional<BrowserInfo> currentBrowser() const;
    void refresh();
    void fadePanel(bool in);

    BrowserInfo m_browser;
    BrowserConfigManager &m_config;
    bool m_expanded = false;

    QAbstractButton *m_header = nullptr;
    QLabel *m_enabledLabel = nullptr;
    Symbol *m_chevron = nullptr;
    QVariantAnimation *m_chevronTurn = nullptr;
    QWidget *m_panel = nullptr;
    QWidget *m_enabledControls = nullptr;
    QWidget *m_disabledControls = nullptr;
    ToggleSwitch *m_combineSwitch = nullptr;
    QWidget *m_manualExtensionWarning = nullptr;
};

// A small on/off switch.
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {28, 16}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Opens the extension's store page with the desktop's default handler;
// nothing happens when the address is not a valid web address.
void openStorePage();

} // namespace vexlo
