// SPDX-License-Identifier: MIT
#include "BindingsRecord.h"

#include "platform/system/SmallFiles.h"

#include <QFile>

#include <unistd.h>

namespace vexlo {

namespace {

// Keeps a list of key bindings on disk so that a later process can find them. keep() writes the
// instance and the keys joined by newlines, or removes the file when there are no keys.
// leftovers() reads the same layout back and gives an empty list unless the first line equals the
// caller's instance.
constexpr qint64 kRecordCap = 4096;

class BindingsRecordFile final : public BindingsRecord {
public:
    BindingsRecordFile(QString path, std::function<bool(const QString &)> validKey, std::function<void(const QString &)> log)
        : m_path(std::move(path))
        , m_validKey(std::move(validKey))
        , m_log(std::move(log))
    {
    }

    QStringList leftovers(const QString &instance) override
    {
        const SmallFile record = readSmallFile(m_path, kRecordCap, FollowLinks::No);
        if (record.status != SmallFile::Status::Read)
            return {};
        const QList<QByteArray> lines = record.bytes.split('\n');
        if (lines.isEmpty() || QString::fromUtf8(lines.first()) != instance)
            return {};
        QStringList keys;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QString key = QString::fromUtf8(lines.at(i));
            if (m_validKey(key) && !keys.contains(key))
                keys << key;
        }
        return keys;
    }

    void keep(const QString &instance, const QStringList &keys) override
    {
        if (keys.isEmpty()) {
            ::unlink(QFile::encodeName(m_path).constData());
            return;
        }
        const QByteArray bytes = (QStringList{instance} + keys).join(QLatin1Char('\n')).toUtf8();
        // Mode 0600 leaves the file to its owner. A failed write reaches the log only; the caller
        // is not told.
        if (const std::optional<QString> error = writeFileAtomically(m_path, bytes, 0600, FollowLinks::No, false))
            m_log(QStringLiteral("Could not write down the key bindings Vexlo made: ") + *error);
    }

private:
    QString m_path;
    std::function<bool(const QString &)> m_validKey;
    std::function<void(const QString &)> m_log;
};

} // namespace

std::unique_ptr<BindingsRecord> bindingsRecordFile(const QString &path, std::function<bool(const QString &)> validKey,
                                                   std::function<void(const QString &)> log)
{
    return std::make_unique<BindingsRecordFile>(path, std::move(validKey), std::move(log));
}

} // namespace vexlo
