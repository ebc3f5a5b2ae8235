// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace vexlo {

// Where a keyboard-hook leader keeps the key bindings it made in the
// compositor, so that whoever leads after it crashed can take them away:
// bindings made at run time outlive the process that made them.
class BindingsRecord {
public:
    virtual ~BindingsRecord() = default;
    // What an earlier leader under this compositor instance left bound;
    // another instance's bindings went with it.
    virtual QStringList leftovers(const QString &instance) = 0;
    // What is bound now (empty: nothing), replacing what was kept before.
    virtual void keep(const QString &instance, const QStringList &keys) = 0;
};

// The record as a small file in the user's runtime folder: the instance on
// the first line, a binding key on each further line. Lines that
// `validKey` refuses are never handed out (the file could have been written
// by anyone who can write there).
std::unique_ptr<BindingsRecord> bindingsRecordFile(const QString &path, std::function<bool(const QString &)> validKey,
                                                   std::function<void(const QString &)> log);

} // namespace vexlo
