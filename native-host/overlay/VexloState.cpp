// SPDX-License-Identifier: MIT
#include "VexloState.h"

#include "ModelScheduler.h"
#include "Observable.h"
#include "platform/Scheduler.h"

#include <QPointer>

namespace vexlo {

// Applies the switcher commands to the model as jobs on the main queue; conditions on the current
// state are tested when a job runs, not when it is posted. A list reaches the screen in one of two
// ways: showSwitcher() puts it up directly, or prepareSwitcher() stores it until revealPrepared()
// shows it or dropPrepared() gives it up. While it is prepared or shown, addThumbnails() can fill
// in pictures, and after hiding, releaseHiddenList() empties the model.
VexloState::VexloState(Scheduler &mainQueue, QObject *parent)
    : QObject(parent)
    , m_mainQueue(mainQueue)
{
}

VexloState &VexloState::shared()
{
    static VexloState *state = new VexloState(modelScheduler());
    return *state;
}

void VexloState::showSwitcher(QList<TabInfo> tabs, qint64 selectedIndex)
{
    // mutable lets the job move the list out of its capture; in a const lambda the std::move below
    // would fall back to a copy.
    m_mainQueue.post([self = QPointer(this), tabs = std::move(tabs), selectedIndex]() mutable {
        if (!self)
            return;
        // Ends first, so that subscribers who receive the new list do not find it marked as
        // prepared.
        self->endPreparation();
        self->setTabs(std::move(tabs));
        self->setSelectedIndex(selectedIndex);
        self->setIsVisible(true);
    });
}

void VexloState::updateSelection(qint64 index)
{
    // The index is stored unchecked, and also while no strip is up.
    m_mainQueue.post([self = QPointer(this), index] {
        if (self)
            self->setSelectedIndex(index);
    });
}

void VexloState::hideSwitcher()
{
    m_mainQueue.post([self = QPointer(this)] {
        if (!self)
            return;
        // The tabs stay in the model after hiding; releaseHiddenList() is the step that empties
        // them.
        self->endPreparation();
        self->setIsVisible(false);
    });
}

void VexloState::prepareSwitcher(QList<TabInfo> tabs, qint64 selectedIndex)
{
    m_mainQueue.post([self = QPointer(this), tabs = std::move(tabs), selectedIndex]() mutable {
        if (!self)
            return;
        self->setTabs(std::move(tabs));
        self->setSelectedIndex(selectedIndex);
        self->setIsPrepared(true);
    });
}

void VexloState::addThumbnails(QHash<qint64, Thumbnail> thumbnails)
{
    m_mainQueue.post([self = QPointer(this), thumbnails = std::move(thumbnails)] {
        if (!self || !(self->m_isPrepared || self->m_isVisible))
            return;
        // Works on a copy, since changes must go through setTabs() to be published. Iterating by
        // mutable reference detaches the copy, so m_tabs stays as it was until then.
        QList<TabInfo> tabs = self->m_tabs;
        bool added = false;
        for (TabInfo &tab : tabs) {
            const auto found = thumbnails.constFind(tab.id);
            // A picture already there wins. If tab 1 has one and tabs 2 and 3 do not, thumbnails
            // for 1, 2 and 9 fill only tab 2; a batch for tab 1 alone publishes nothing.
            if (found != thumbnails.cend() && !tab.thumbnail.hasData()) {
                tab.thumbnail = *found;
                added = true;
            }
        }
        if (added)
            self->setTabs(std::move(tabs));
    });
}

void VexloState::revealPrepared(std::optional<qint64> selectedIndex, Revealed revealed)
{
    m_mainQueue.post([self = QPointer(this), selectedIndex, revealed = std::move(revealed)] {
        if (!self)
            return;
        if (!self->m_isPrepared) {
            if (selectedIndex && self->m_isVisible)
                self->setSelectedIndex(*selectedIndex);
            return;
        }
        // Without an index the selection set by prepareSwitcher() stands.
        if (selectedIndex)
            self->setSelectedIndex(*selectedIndex);
        // The flag falls before visibility is raised, so during the isPrepared publication
        // isVisible still has its old value. The callback comes last, after both publications, and
        // also runs for an empty list with a count of 0.
        self->setIsPrepared(false);
        self->setIsVisible(true);
        if (revealed)
            revealed(self->m_tabs.size(), self->m_selectedIndex);
    });
}

void VexloState::dropPrepared()
{
    m_mainQueue.post([self = QPointer(this)] {
        if (!self || !self->m_isPrepared)
            return;
        self->setIsPrepared(false);
        // The value does not change here; the publication is what counts, because VexloView
        // releases its cards on each false it receives. A strip already on screen is left up.
        if (!self->m_isVisible)
            self->setIsVisible(false);
    });
}

void VexloState::releaseHiddenList()
{
    m_mainQueue.post([self = QPointer(this)] {
        // Because the flags are read inside the job, a list shown or prepared by an earlier job is
        // kept. The check for an empty list avoids publishing an empty one again.
        if (self && !self->m_isVisible && !self->m_isPrepared && !self->m_tabs.isEmpty())
            self->setTabs({});
    });
}

void VexloState::endPreparation()
{
    // The check is needed because setIsPrepared() would publish an unchanged false as well.
    if (m_isPrepared)
        setIsPrepared(false);
}

// The fields are assigned only through these four setters, so that no change bypasses
// objectWillChange() and the property's own signal. Write new code the same way.
void VexloState::setIsVisible(bool value)
{
    publish(this, &VexloState::objectWillChange, m_isVisible, value, &VexloState::isVisiblePublished);
}

void VexloState::setTabs(QList<TabInfo> value)
{
    publish(this, &VexloState::objectWillChange, m_tabs, std::move(value), &VexloState::tabsPublished);
}

void VexloState::setSelectedIndex(qint64 value)
{
    publish(this, &VexloState::objectWillChange, m_selectedIndex, value, &VexloState::selectedIndexPublished);
}

void VexloState::setIsPrepared(bool value)
{
    publish(this, &VexloState::objectWillChange, m_isPrepared, value, &VexloState::isPreparedPublished);
}

QMetaObject::Connection VexloState::observeIsPrepared(QObject *context, std::function<void(bool)> receiver)
{
    return observe(this, &VexloState::isPrepared, &VexloState::isPreparedPublished, context, std::move(receiver));
}

QMetaObject::Connection VexloState::observeIsVisible(QObject *context, std::function<void(bool)> receiver)
{
    return observe(this, &VexloState::isVisible, &VexloState::isVisiblePublished, context, std::move(receiver));
}

QMetaObject::Connection VexloState::observeTabs(QObject *context,
                                                std::function<void(const QList<TabInfo> &)> receiver)
{
    return observe(this, &VexloState::tabs, &VexloState::tabsPublished, context, std::move(receiver));
}

QMetaObject::Connection VexloState::observeSelectedIndex(QObject *context, std::function<void(qint64)> receiver)
{
    return observe(this, &VexloState::selectedIndex, &VexloState::selectedIndexPublished, context,
                   std::move(receiver));
}

} // namespace vexlo
