// SPDX-License-Identifier: MIT
#pragma once

#include "core/DebugLog.h"
#include "support/QtPrinters.h"

#include <QStringList>

#include <mutex>

namespace vexlo::test {

// Collects the debug-log messages written while it lives.
class LogCapture {
public:
    LogCapture()
    {
        // The observer holds this object's address, so the destructor has to replace it before the
        // mutex and the list are gone.
        setLogObserver([this](const QString &message) {
            std::lock_guard lock(m_mutex);
            m_lines << message;
        });
    }
    ~LogCapture() { setLogObserver({}); }

    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        // The copy is made under the lock, so a caller can go through it while more messages
        // arrive.
        return m_lines;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace vexlo::test
