// SPDX-License-Identifier: MIT
#include "HyprlandDesktopWindows.h"

#include "platform/system/Watchdog.h"

#include <QWidget>

#include <unistd.h>

namespace vexlo {

namespace {

// Reads closer together than this are one look at the desktop (the window
// finder asks for the active window, its process and its frame in a row).
constexpr auto kClientsFresh = std::chrono::milliseconds(50);

const QString kWatchdogOwner = QStringLiteral("Hyprland window rules");

} // namespace

HyprlandDesktopWindows::HyprlandDesktopWindows(Options options)
    : m_options(std::move(options))
{
}

HyprlandDesktopWindows::~HyprlandDesktopWindows() = default;

bool HyprlandDesktopWindows::connect() const
{
    if (m_flavour)
        return true;
    if (m_failed)
        return false;
    const hypr::Probe found = hypr::probe(m_options.sockets, m_options.ipcTimeout);
    if (!found.flavour) {
        m_failed = true;
        m_options.log(found.problem + QStringLiteral(": panels are placed without it"));
        return false;
    }
    m_flavour = found.flavour;
    return true;
}

bool HyprlandDesktopWindows::run(const QStringList &commands, const QString &what) const
{
    QString error;
    const std::optional<QByteArray> reply =
        hypr::request(m_options.sockets.requests, hypr::batch(commands), m_options.ipcTimeout, &error);
    if (reply)
        error = hypr::batchError(*reply, commands.size()).value_or(QString());
    if (error.isEmpty())
        return true;
    m_options.log(QStringLiteral("Hyprland could not ") + what + QStringLiteral(": ") + error);
    return false;
}

const std::vector<hypr::Client> &HyprlandDesktopWindows::clients() const
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_clientsTime < kClientsFresh)
        return m_clients;
    m_clientsTime = now;
    m_clients.clear();
    if (!connect())
        return m_clients;
    QString error;
    const std::optional<QByteArray> reply = hypr::request(m_options.sockets.requests, "j/clients", m_options.ipcTimeout, &error);
    if (!reply) {
        m_options.log(QStringLiteral("Hyprland IPC gave no list of windows: ") + error);
        return m_clients;
    }
    if (std::optional<std::vector<hypr::Client>> parsed = hypr::parseClients(*reply))
        m_clients = std::move(*parsed);
    // Ids of windows that are gone are not handed out again.
    QHash<quint64, WindowId> ids;
    for (const hypr::Client &client : m_clients) {
        if (const auto known = m_ids.constFind(client.address); known != m_ids.cend())
            ids.insert(client.address, *known);
    }
    m_ids = std::move(ids);
    return m_clients;
}

WindowId HyprlandDesktopWindows::idOf(quint64 address) const
{
    if (const auto known = m_ids.constFind(address); known != m_ids.cend())
        return *known;
    const WindowId id = m_nextId++;
    m_ids.insert(address, id);
    return id;
}

const hypr::Client *HyprlandDesktopWindows::find(WindowId id) const
{
    for (const hypr::Client &client : clients()) {
        if (m_ids.value(client.address) == id)
            return &client;
    }
    return nullptr;
}

std::optional<WindowId> HyprlandDesktopWindows::activeWindow() const
{
    m_clientsTime = {}; // every showing looks anew
    for (const hypr::Client &client : clients()) {
        if (!m_options.isVexloProcess(client.pid))
            return idOf(client.address);
    }
    return std::nullopt;
}

std::optional<pid_t> HyprlandDesktopWindows::processOf(WindowId id) const
{
    if (const hypr::Client *client = find(id))
        return client->pid;
    return std::nullopt;
}

QList<WindowId> HyprlandDesktopWindows::windowsOf(pid_t pid) const
{
    QList<WindowId> ids;
    for (const hypr::Client &client : clients()) {
        if (client.pid == pid)
            ids << idOf(client.address);
    }
    return ids;
}

std::optional<WindowFrame> HyprlandDesktopWindows::frameOf(WindowId id) const
{
    if (const hypr::Client *client = find(id))
        return client->frame;
    return std::nullopt;
}

void HyprlandDesktopWindows::setRules() const
{
    // Once for each configuration: rules refused once are refused again,
    // and where rules have no names, each sending adds another copy.
    m_rulesSent = true;
    // Written down first, as some of the batch may take even where the rest fails.
    if (m_options.watchdog) {
        std::vector<Watchdog::Step> undo;
        for (const QString &command : hypr::removeWindowRules(*m_flavour, ::getpid()))
            undo.push_back(Watchdog::SocketMessage{m_options.sockets.requests, command.toUtf8()});
        m_options.watchdog->undoWhenGone(kWatchdogOwner, std::move(undo));
    }
    run(hypr::windowRules(*m_flavour, ::getpid()), QStringLiteral("take Vexlo's window rules"));
}

void HyprlandDesktopWindows::showPanel(QWidget &widget, const std::optional<QRect> &geometry,
                                       std::function<void()> placed) const
{
    if (connect() && !m_rulesSent)
        setRules();
    if (connect() && !m_events.isOpen()) {
        if (!m_events.open(m_options.sockets.events, [this](const hypr::Event &event) { onEvent(event); },
                           [](const QString &) {}))
            m_options.log(QStringLiteral("Hyprland's event socket is unavailable: ") + m_events.error());
    }
    // Without the events we never hear of the window: it shows wherever
    // Hyprland puts it rather than not at all.
    m_panels.show(widget, geometry, std::move(placed), m_events.isOpen());
}

void HyprlandDesktopWindows::hidePanel(QWidget &widget) const
{
    m_panels.hide(widget);
}

void HyprlandDesktopWindows::onEvent(const hypr::Event &event) const
{
    if (event.name == "configreloaded") {
        // The reload took our rules with it (or, where a hyprland.lua failed
        // to load, kept them: named, they are the same rules when sent
        // again), and "hyprctl reload full-reset" may have changed the
        // configuration's language.
        const hypr::Probe found = hypr::probe(m_options.sockets, m_options.ipcTimeout);
        if (found.flavour)
            m_flavour = found.flavour;
        setRules();
        return;
    }
    if (event.name != "openwindow")
        return;
    const std::optional<quint64> address = hypr::parseAddress(event.data.left(event.data.indexOf(',')));
    if (!m_panels.waiting() || !address)
        return;
    // The event names no process, and every Vexlo process has panels of the
    // same name: the list of clients tells whose window it is.
    m_clientsTime = {};
    const std::vector<hypr::Client> &all = clients();
    const auto client = std::find_if(all.begin(), all.end(), [&](const hypr::Client &c) { return c.address == *address; });
    if (client == all.end() || client->pid != ::getpid())
        return;
    m_panels.mapped(*address, client->title);
}

void HyprlandDesktopWindows::move(quint64 address, const QRect &geometry) const
{
    if (connect())
        run(hypr::placeWindow(*m_flavour, address, geometry), QStringLiteral("place a panel"));
}

} // namespace vexlo
