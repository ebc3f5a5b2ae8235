// SPDX-License-Identifier: MIT
#pragma once

#include "TabInfo.h"

#include <QList>
#include <QObject>

#include <QHash>

#include <functional>
#include <optional>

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
    Q_PROPERTY(bool isPrepared READ isPrepared NOTIFY isPreparedPublished)

public:
    explicit VexloState(Scheduler &mainQueue, QObject *parent = nullptr);

    // The process's instance, created on first use (see ModelScheduler.h).
    static VexloState &shared();

    bool isVisible() const { return m_isVisible; }
    const QList<TabInfo> &tabs() const { return m_tabs; }
    // May lie outside the list; then no card is highlighted.
    qint64 selectedIndex() const { return m_selectedIndex; }
    // A list made ready while the strip is hidden, for the moment it is to
    // show: the panel builds its cards and place ahead, and showing it is
    // only mapping what is there.
    bool isPrepared() const { return m_isPrepared; }

    // Assigns tabs, selectedIndex, isVisible = true, in that order, so an
    // isVisible subscriber already sees the new list.
    void showSwitcher(QList<TabInfo> tabs, qint64 selectedIndex);
    void updateSelection(qint64 index);
    void hideSwitcher();

    // Assigns tabs, selectedIndex, isPrepared = true, in that order;
    // isVisible keeps its value.
    void prepareSwitcher(QList<TabInfo> tabs, qint64 selectedIndex);
    // Gives the tabs with these ids the thumbnail they lack and publishes the
    // list again; only while a list is prepared or shown.
    void addThumbnails(QHash<qint64, Thumbnail> thumbnails);
    // Shows the prepared list: selectedIndex (when given), isVisible = true,
    // isPrepared = false; then `revealed` runs with the tab count. Without a
    // prepared list a given index moves the selection of a strip on screen,
    // and nothing else happens.
    using Revealed = std::function<void(qsizetype tabCount, qint64 selectedIndex)>;
    void revealPrepared(std::optional<qint64> selectedIndex, Revealed revealed);
    // Forgets a prepared list (a new switch began): isPrepared = false, and
    // when it was never shown isVisible = false, so the panel lets go of what
    // it prepared.
    void dropPrepared();
    // The strip is off the screen: while the model is still hidden and
    // nothing is prepared, tabs = [] lets go of the list and its pictures.
    void releaseHiddenList();

    // Current value at once, then every publication while `context` lives.
    QMetaObject::Connection observeIsVisible(QObject *context, std::function<void(bool)> receiver);
    QMetaObject::Connection observeTabs(QObject *context, std::function<void(const QList<TabInfo> &)> receiver);
    QMetaObject::Connection observeSelectedIndex(QObject *context, std::function<void(qint64)> receiver);
    QMetaObject::Connection observeIsPrepared(QObject *context, std::function<void(bool)> receiver);

Q_SIGNALS:
    void objectWillChange();
    void isVisiblePublished(bool isVisible);
    void tabsPublished(const QList<TabInfo> &tabs);
    void selectedIndexPublished(qint64 selectedIndex);
    void isPreparedPublished(bool isPrepared);

private:
    void setIsVisible(bool value);
    void setTabs(QList<TabInfo> value);
    void setSelectedIndex(qint64 value);
    void setIsPrepared(bool value);
    // Only a list that was prepared publishes its end: the table's flow
    // publishes exactly what it always did.
    void endPreparation();

    Scheduler &m_mainQueue;
    bool m_isVisible = false;
    QList<TabInfo> m_tabs;
    qint64 m_selectedIndex = 0;
    bool m_isPrepared = false;
};

} // namespace vexlo
