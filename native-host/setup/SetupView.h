// SPDX-License-Identifier: MIT
#pragma once

#include "platform/DesktopSession.h"

#include <QHash>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vexlo {

class BrowserConfigManager;
class BrowserRow;
class ShortcutRecorder;
class UpdaterControl;

// The setup window's content: the application's name and version, a row per
// installed browser, the two shortcut recorders, the extension notice and the
// bottom bar. It keeps no state of its own: it shows the manager's and the
// updater's properties and writes every change back to them.
class SetupView final : public QWidget {
    Q_OBJECT
public:
    SetupView(BrowserConfigManager &config, UpdaterControl &updater, const DesktopNotice &desktopNotice = {},
              QWidget *parent = nullptr);

private:
    QWidget *header();
    QWidget *browsersSection();
    QWidget *shortcutsSection();
    QWidget *extensionNotice();
    QWidget *desktopNotice(const DesktopNotice &notice);
    QWidget *settingsNotice();
    QWidget *warningCard(const QString &text, const QString &name, QLabel *&line, QVBoxLayout *&column);
    QWidget *bottomBar();
    QWidget *shortcutRow(const QString &label, const QString &name, ShortcutRecorder *&recorder);
    void rebuildRows();
    void showShortcuts();

    BrowserConfigManager &m_config;
    UpdaterControl &m_updater;
    QVBoxLayout *m_browserCard = nullptr;
    QList<BrowserRow *> m_rows;
    QStringList m_rowIds;
    ShortcutRecorder *m_tabSwitchRecorder = nullptr;
    ShortcutRecorder *m_copyUrlRecorder = nullptr;
    QWidget *m_notice = nullptr;
    QLabel *m_taken = nullptr;
    std::function<QStringList()> m_shortcutsTaken;
    QPushButton *m_done = nullptr;
};

QWidget *sectionHeader(const QString &title);

} // namespace vexlo
