// SPDX-License-Identifier: MIT
#pragma once

#include "TabInfo.h"

#include <QList>
#include <QObject>

#include <functional>

namespace vexlo {

class Scheduler;

// The switcher overlay's model: whether it is up, its cards and the
// highlighted position. Read and written on the main thread only; the
// commands may be called from any thread and are applied there, in call
// order. Every assignment publishes, also of an unchanged value, and fires
// objectWillChange() before the value is stored.
class VexloState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isVisible READ isVisible NOTIFY isVisiblePublished)
    Q_PROPERTY(qint64 selectedIndex READ selectedIndex NOTIFY selectedIndexPublished)

public:
    explicit VexloState(Scheduler &mainQueue, QObject *parent = nullptr);

    // The process's instance, created on first use (see ModelScheduler.h).
    static VexloState &shared();

    bool isVisible() const { return m_isVisible; }
    const QList<TabInfo> &tabs() const { return m_tabs; }
    // May lie outside the list; then no card is highlighted.
    qint64 selectedIndex() const { return m_selectedIndex; }

    // Assigns tabs, selectedIndex, isVisible = true, in that order, so an
    // isVisible subscriber already sees the new list.
    void showSwitcher(QList<TabInfo> tabs, qint64 selectedIndex);
    void updateSelection(qint64 index);
    void hideSwitcher();

    // Current value at once, then every publication while `context` lives.
    QMetaObject::Connection observeIsVisible(QObject *context, std::function<void(bool)> receiver);
    QMetaObject::Connection observeTabs(QObject *context, std::function<void(const QList<TabInfo> &)> receiver);
    QMetaObject::Connection observeSelectedIndex(QObject *context, std::function<void(qint64)> receiver);

Q_SIGNALS:
    void objectWillChange();
    void isVisiblePublished(bool isVisible);
    void tabsPublished(const QList<TabInfo> &tabs);
    void selectedIndexPublished(qint64 selectedIndex);

private:
    void setIsVisible(bool value);
    void setTabs(QList<TabInfo> value);
    void setSelectedIndex(qint64 value);

    Scheduler &m_mainQueue;
    bool m_isVisible = false;
    QList<TabInfo> m_tabs;
    qint64 m_selectedIndex = 0;
};

} // namespace vexlo
