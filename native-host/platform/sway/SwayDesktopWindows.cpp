// SPDX-License-Identifier: MIT
#include "SwayDesktopWindows.h"

#include <QRect>
#include <QStringList>
#include <QWidget>

#include <unistd.h>

namespace vexlo {

namespace {

// Tree reads closer together than this are one look at the desktop (the
// window finder asks for the active window, its process and its frame in a
// row).
constexpr auto kTreeFresh = std::chrono::milliseconds(50);

} // namespace

QString sway::windowRules()
{
    // Qt gives every window of ours the app_id "vexlo"; the titles tell them
    // apart. Where Qt could only run on XWayland there is no app_id: the
    // title stands alone then (a browser's window titles end in its name).
    // The switcher and the toast never take the focus; the key window of a
    // switch must.
    const QString ours = QStringLiteral(R"(title="^Vexlo (switcher|toast|keys)$")");
    const QString panels = QStringLiteral(R"(title="^Vexlo (switcher|toast)$")");
    QStringList rules;
    for (const QString &kind : {QStringLiteral(R"(app_id="^vexlo$")"), QStringLiteral(R"(shell="xwayland")")}) {
        // Quoted: sway would take the comma for the end of the for_window command.
        rules << QStringLiteral("for_window [%1 %2] 'floating enable, border none'").arg(kind, ours)
              << QStringLiteral("no_focus [%1 %2]").arg(kind, panels);
    }
    return rules.join(QLatin1String("; "));
}

SwayDesktopWindows::SwayDesktopWindows(Options options)
    : m_options(std::move(options))
{
    m_commands.setTimeout(m_options.ipcTimeout);
    m_events.setTimeout(m_options.ipcTimeout);
}

SwayDesktopWindows::~SwayDesktopWindows() = default;

bool SwayDesktopWindows::connect() const
{
    if (m_commands.isOpen())
        return true;
    if (m_failed)
        return false;
    if (!m_commands.open(m_options.socketPath)) {
        m_failed = true;
        m_options.log(QStringLiteral("sway IPC unavailable (") + m_commands.error()
                      + QStringLiteral("): panels are placed without it"));
        return false;
    }
    return true;
}

const sway::Tree &SwayDesktopWindows::tree() const
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_treeTime < kTreeFresh)
        return m_tree;
    m_treeTime = now;
    m_tree = {};
    if (!connect())
        return m_tree;
    const std::optional<QByteArray> reply = m_commands.request(sway::getTree, {});
    if (!reply) {
        m_options.log(QStringLiteral("sway IPC gave no window tree: ") + m_commands.error());
        return m_tree;
    }
    if (std::optional<sway::Tree> parsed = sway::parseTree(*reply))
        m_tree = std::move(*parsed);
    return m_tree;
}

std::optional<WindowId> SwayDesktopWindows::activeWindow() const
{
    m_treeTime = {}; // every showing looks anew
    for (const sway::Window &window : tree().windows) {
        if (!m_options.isVexloProcess(window.pid))
            return WindowId(window.id);
    }
    return std::nullopt;
}

std::optional<pid_t> SwayDesktopWindows::processOf(WindowId id) const
{
    if (const sway::Window *window = tree().find(id))
        return window->pid;
    return std::nullopt;
}

QList<WindowId> SwayDesktopWindows::windowsOf(pid_t pid) const
{
    QList<WindowId> ids;
    for (const sway::Window &window : tree().windows) {
        if (window.pid == pid)
            ids << WindowId(window.id);
    }
    return ids;
}

std::optional<WindowFrame> SwayDesktopWindows::frameOf(WindowId id) const
{
    if (const sway::Window *window = tree().find(id))
        return window->frame;
    return std::nullopt;
}

void SwayDesktopWindows::preparePanel(QWidget &) const
{
}

void SwayDesktopWindows::showPanel(QWidget &widget, const std::optional<QRect> &geometry,
                                   std::function<void()> placed) const
{
    if (connect() && !m_rulesSet) {
        m_rulesSet = true;
        if (const std::optional<QString> error = m_commands.run(sway::windowRules()))
            m_options.log(QStringLiteral("sway refused Vexlo's window rules: ") + *error);
    }
    if (connect() && !m_events.isOpen()) {
        if (!m_events.open(m_options.socketPath)
            || !m_events.subscribe({QStringLiteral("window")},
                                   [this](const sway::Message &message) { onEvent(message); },
                                   [](const QString &) {}))
            m_options.log(QStringLiteral("sway IPC refused the window events: ") + m_events.error());
    }
    // Without the events we will never hear of the window: it shows
    // wherever sway puts it rather than not at all.
    m_panels.show(widget, geometry, std::move(placed), m_events.isOpen());
}

void SwayDesktopWindows::hidePanel(QWidget &widget) const
{
    m_panels.hide(widget);
}

void SwayDesktopWindows::onEvent(const sway::Message &message) const
{
    if (message.type != sway::windowEvent)
        return;
    const std::optional<sway::WindowChange> change = sway::parseWindowEvent(message.payload);
    if (!change || change->window.pid != ::getpid())
        return;
    if (change->change != QLatin1String("new") && change->change != QLatin1String("title"))
        return;
    m_panels.mapped(quint64(change->window.id), change->window.title);
}

void SwayDesktopWindows::move(quint64 container, const QRect &geometry) const
{
    if (!connect())
        return;
    const QString command =
        QStringLiteral("[con_id=%1] move absolute position %2 %3").arg(container).arg(geometry.x()).arg(geometry.y());
    if (const std::optional<QString> error = m_commands.run(command))
        m_options.log(QStringLiteral("sway could not place a panel: ") + *error);
}

} // namespace vexlo
