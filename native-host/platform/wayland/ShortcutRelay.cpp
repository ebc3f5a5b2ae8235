// SPDX-License-Identifier: MIT
#include "ShortcutRelay.h"

#include "ModifierWatch.h"
#include "platform/KeyCodes.h"

namespace vexlo {

ShortcutRelay::ShortcutRelay(std::function<std::unique_ptr<ModifierWatch>(std::function<void(std::uint64_t)>)> makeWatch)
    : m_makeWatch(std::move(makeWatch))
{
}

ShortcutRelay::~ShortcutRelay() = default;

void ShortcutRelay::start(KeyboardHook::Handler handler)
{
    m_handler = std::move(handler);
    m_started = true;
    if (!m_watch)
        m_watch = m_makeWatch([this](std::uint64_t flags) { modifiersChanged(flags); });
}

void ShortcutRelay::stop()
{
    m_started = false;
    if (m_watch)
        m_watch->stopWatching();
    m_flags = 0;
}

void ShortcutRelay::fired(const KeyCombination &combination)
{
    // The binding fired, so its modifiers are down now, whatever we saw
    // before (another key may have gone up in between without telling us).
    if (m_flags != combination.modifiers) {
        m_flags = combination.modifiers;
        report({KeyboardEvent::Kind::FlagsChanged, std::nullopt, m_flags});
    }
    report({KeyboardEvent::Kind::KeyDown, combination.keyCode, combination.modifiers});
    const std::uint64_t watched = combination.modifiers & ~shiftFlag;
    if (!combination.followRelease || !watched || !m_started || !m_watch || m_watch->watching())
        return;
    m_watch->watch(watched);
}

void ShortcutRelay::modifiersChanged(std::uint64_t flags)
{
    if (flags == m_flags)
        return;
    m_flags = flags;
    report({KeyboardEvent::Kind::FlagsChanged, std::nullopt, flags});
}

void ShortcutRelay::report(const KeyboardEvent &event)
{
    if (!m_handler)
        return;
    KeyVerdict verdict = m_handler(event);
    // The compositor has already swallowed the key; nothing is waiting for an answer.
    if (verdict.then)
        verdict.then();
}

} // namespace vexlo
