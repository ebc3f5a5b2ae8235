// SPDX-License-Identifier: MIT
#include "VexloState.h"

#include "ModelScheduler.h"
#include "Observable.h"
#include "platform/Scheduler.h"

#include <QPointer>

namespace vexlo {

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
    m_mainQueue.post([self = QPointer(this), tabs = std::move(tabs), selectedIndex]() mutable {
        if (!self)
            return;
        self->setTabs(std::move(tabs));
        self->setSelectedIndex(selectedIndex);
        self->setIsVisible(true);
    });
}

void VexloState::updateSelection(qint64 index)
{
    m_mainQueue.post([self = QPointer(this), index] {
        if (self)
            self->setSelectedIndex(index);
    });
}

void VexloState::hideSwitcher()
{
    m_mainQueue.post([self = QPointer(this)] {
        if (self)
            self->setIsVisible(false);
    });
}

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
