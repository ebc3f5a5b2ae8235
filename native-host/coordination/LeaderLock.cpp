// SPDX-License-Identifier: MIT
#include "LeaderLock.h"

#include "platform/system/ProcessProbe.h"

#include <QStringDecoder>

#include <limits>

namespace vexlo {

// Decides which process leads by combining a lock file, which holds a process id as text, with a
// guard claimed while leading. The text is parsed strictly, the id is probed, and the result is
// sorted into one kind of holder; tryClaim() acts on that kind only once it has the guard.
// restore() depends on the claim a won attempt leaves in m_claim, resign() gives it up, and
// inspect() only reads.
std::optional<int32_t> parseLockPid(const QByteArray &utf8)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = QString(decoder(utf8)).trimmed();
    // Decoding happens when the result becomes a QString, so hasError() tells something only after
    // the line above.
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    qsizetype at = 0;
    bool negative = false;
    if (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) {
        negative = text[0] == QLatin1Char('-');
        at = 1;
    }
    if (at == text.size())
        return std::nullopt;
    int64_t value = 0;
    for (; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // The bound is one past the positive limit so that -2147483648 still parses; an unsigned
        // 2147483648 passes here and fails the range test below. Leaving early also keeps a long
        // run of digits from overflowing 64 bits.
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

LockHolder examineLockFile(const LockFiles::Content &content, const ProcessProbe &probe)
{
    switch (content.status) {
    case LockFiles::ReadStatus::Missing:
        return {LockHolder::Absent, 0};
    case LockFiles::ReadStatus::Failed:
        return {LockHolder::Unreadable, 0};
    case LockFiles::ReadStatus::Read:
        break;
    }
    const auto pid = parseLockPid(content.bytes);
    if (!pid)
        return {LockHolder::Unreadable, 0};
    if (!probe.isAlive(*pid))
        return {LockHolder::Dead, *pid};
    if (!probe.isVexloInstance(*pid))
        return {LockHolder::NotVexlo, *pid};
    return {LockHolder::LiveVexlo, *pid};
}

LeaderLock::LeaderLock(QString lockFile, LockFiles &files, const ProcessProbe &probe)
    : m_lockFile(std::move(lockFile))
    , m_guardFile(m_lockFile + QStringLiteral(".guard"))
    , m_files(files)
    , m_probe(probe)
{
}

LockHolder LeaderLock::inspect() const
{
    return examineLockFile(m_files.read(m_lockFile), m_probe);
}

LeaderLock::Attempt LeaderLock::tryClaim()
{
    Attempt attempt;
    const pid_t me = m_probe.currentPid();
    attempt.me = me;
    const bool heldBefore = m_claim != nullptr;
    // A process that already holds the guard keeps it; the failure paths below drop only a claim
    // taken in this call.
    if (!heldBefore) {
        auto claim = m_files.tryClaim(m_guardFile, me);
        if (!claim.claim) {
            // A guard that failed with an error leaves guardBusy false, so the caller can tell it
            // from one held by another process.
            if (!claim.error.isEmpty()) {
                attempt.writeError = claim.error;
            } else {
                attempt.guardBusy = true;
                attempt.guardHolder = claim.holder;
            }
            return attempt;
        }
        m_claim = std::move(claim.claim);
    }

    attempt.found = examineLockFile(m_files.read(m_lockFile), m_probe);
    if (attempt.found.kind == LockHolder::LiveVexlo) {
        // A guard just taken means any id in the file is a leftover, but only
        // our own id (from an earlier process that had it) is safe to drop;
        // another live instance keeps the benefit of the doubt.
        if (heldBefore || attempt.found.pid != me) {
            if (!heldBefore)
                m_claim.reset();
            return attempt;
        }
    }
    if (attempt.found.kind != LockHolder::Absent)
        m_files.remove(m_lockFile);
    attempt.writeError = m_files.writeAtomically(m_lockFile, QByteArray::number(me));
    if (attempt.writeError) {
        if (!heldBefore)
            m_claim.reset();
        return attempt;
    }
    attempt.won = true;
    return attempt;
}

bool LeaderLock::restore()
{
    if (!m_claim)
        return false;
    const pid_t me = m_probe.currentPid();
    const auto content = m_files.read(m_lockFile);
    // Unreadable text parses to nothing, which never equals our id, so such a file is rewritten
    // too.
    if (content.status == LockFiles::ReadStatus::Read && parseLockPid(content.bytes) == me)
        return false;
    return !m_files.writeAtomically(m_lockFile, QByteArray::number(me)).has_value();
}

void LeaderLock::resign()
{
    m_files.remove(m_lockFile);
    m_claim.reset();
}

} // namespace vexlo
