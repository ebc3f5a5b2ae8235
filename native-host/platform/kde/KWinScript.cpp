// SPDX-License-Identifier: MIT
#include "KWinScript.h"

#include "KdeBus.h"
#include "platform/system/SmallFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace vexlo::kde {

namespace {

// Windows we keep what the script said about, the most recent ones.
constexpr std::size_t kWindowsKept = 64;

// Keeps this process's script running in KWin and holds what it reports. load() serves the bus
// object that the script calls, writes the script with our address and process id filled in, and
// has KWin load it; a service watch and a regular check load it again when it is gone. The calls
// arrive in handle(), which updates the windows and the front, or answers with the geometry that
// expectPanel() stored. unload() takes the script out and releases whoever still waits for a
// panel.
const QString kFilePrefix = QStringLiteral("vexlo-kwin-");
// The process id stands between prefix and suffix, so that unloadLeftovers() can read it back from
// the file name.
const QString kFileSuffix = QStringLiteral(".js");

QString scriptSource()
{
    QFile file(QStringLiteral(":/kde/vexlo.kwin.js"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Text that is not valid JSON gives a null document, which is no object either, so both cases
// return nothing.
std::optional<QJsonObject> object(const QString &argument)
{
    const QJsonDocument document = QJsonDocument::fromJson(argument.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

// Only stores the options; the bus and the disk are not touched before load().
KWinScript::KWinScript(Options options)
    : m_options(std::move(options))
{
}

KWinScript::~KWinScript()
{
    // Both jobs capture this, so they are cancelled before the members they use go away.
    if (m_emptyFront)
        m_emptyFront->cancel();
    if (m_check)
        m_check->cancel();
    unload();
}

// Static and made from any process id, so that the script of a process that ended can be named as
// well.
QString KWinScript::pluginName(pid_t pid)
{
    return QStringLiteral("vexlo-") + QString::number(pid);
}

QString KWinScript::scriptPath(pid_t pid) const
{
    return m_options.folder + QLatin1Char('/') + kFilePrefix + QString::number(pid) + kFileSuffix;
}

bool KWinScript::load()
{
    if (m_loaded)
        return true;
    // The address goes into the script as text: it has to be a bus name and
    // nothing else.
    static const QRegularExpression uniqueName(QStringLiteral(R"(\A:[0-9]+\.[0-9]+\z)"));
    // ":1.42" passes, "org.kde.KWin" does not. Unlike $, \z also refuses a trailing newline.
    const QString address = m_options.bus->address();
    if (!uniqueName.match(address).hasMatch()) {
        m_options.log(QStringLiteral("KWin script: no session bus address of our own"));
        return false;
    }
    // Served before the script is loaded, since the script may call as soon as it runs. Stays
    // served after unload(), so a later load() does not register it twice.
    if (!m_served) {
        m_served = m_options.bus->serveScript(
            [this](const QString &method, const QString &argument) { return handle(method, argument); });
        if (!m_served) {
            m_options.log(QStringLiteral("KWin script: the session bus refused our object"));
            return false;
        }
    }
    unloadLeftovers();
    QString source = scriptSource();
    source.replace(QLatin1String("@VEXLO_SERVICE@"), address);
    source.replace(QLatin1String("@VEXLO_PID@"), QString::number(m_options.pid));
    const QString path = scriptPath(m_options.pid);
    // KWin is given the path, not the text, so the file has to be complete before loadScript().
    if (const std::optional<QString> error = writeFileAtomically(path, source.toUtf8(), 0600, FollowLinks::No, false)) {
        m_options.log(QStringLiteral("KWin script: could not write it: ") + *error);
        return false;
    }
    // One of ours by this name is a stale copy from an earlier load.
    m_options.bus->unloadScript(pluginName(m_options.pid));
    // On failure the file is removed here, because unload() does nothing while m_loaded is false.
    if (!m_options.bus->loadScript(path, pluginName(m_options.pid))) {
        QFile::remove(path);
        return false;
    }
    m_loaded = true;
    watchOverTheScript();
    return true;
}

void KWinScript::watchOverTheScript()
{
    // load() comes here after each reload, but one watch and one job are enough: they outlive
    // unload() and do nothing while m_loaded is false.
    if (m_watched)
        return;
    m_watched = true;
    // Our script goes when KWin's scripting starts afresh or someone unloads
    // it; without it we would follow no window and place no panel.
    m_options.bus->watchService(kwinService, [this] { loadAgain(QStringLiteral("KWin started afresh")); });
    // Catches what the service watch does not see: the script unloaded while KWin itself goes on
    // running.
    m_check = m_options.scheduler.every(checkInterval, [this] {
        if (m_loaded && !m_options.bus->scriptLoaded(pluginName(m_options.pid)))
            loadAgain(QStringLiteral("KWin no longer runs it"));
    });
}

void KWinScript::loadAgain(const QString &why)
{
    if (!m_loaded)
        return;
    m_options.log(QStringLiteral("KWin script: ") + why + QStringLiteral("; loading it again"));
    // load() returns at once while this is set. The windows, their ids and the expected panels are
    // kept; going through unload() would drop the panels and run their callbacks.
    m_loaded = false;
    load();
}

void KWinScript::unload()
{
    if (!m_loaded)
        return;
    // Cleared first, so that the watch and the check do not bring back a script that is unloaded
    // on purpose.
    m_loaded = false;
    m_options.bus->unloadScript(pluginName(m_options.pid));
    QFile::remove(scriptPath(m_options.pid));
    // With the script gone no placement will be reported, so callbacks still waiting run now.
    for (Panel &panel : m_panels) {
        if (auto placed = std::move(panel.placed))
            placed();
    }
    m_panels.clear();
}

void KWinScript::unloadLeftovers()
{
    const QStringList files = QDir(m_options.folder).entryList({kFilePrefix + QStringLiteral("*") + kFileSuffix}, QDir::Files);
    int removed = 0;
    for (const QString &file : files) {
        bool ok = false;
        // "vexlo-kwin-4242.js" has 18 characters, 11 of prefix and 3 of suffix, which leaves the 4
        // of "4242".
        const qint64 pid = file.mid(kFilePrefix.size(), file.size() - kFilePrefix.size() - kFileSuffix.size()).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == m_options.pid || m_options.isRunning(pid_t(pid)))
            continue;
        // The file goes last: its name is what leads a later process to the script.
        m_options.bus->unloadScript(pluginName(pid_t(pid)));
        QFile::remove(m_options.folder + QLatin1Char('/') + file);
        ++removed;
    }
    if (removed)
        m_options.log(QStringLiteral("Unloaded %1 KWin scripts left by Vexlo processes that ended").arg(removed));
}

// Methods without an answer, and unknown ones, get a JSON null, so the script receives valid JSON
// for them too.
QString KWinScript::handle(const QString &method, const QString &argument)
{
    if (method == QLatin1String("front"))
        frontReported(argument);
    else if (method == QLatin1String("panelMapped"))
        return panelMapped(argument);
    else if (method == QLatin1String("panelPlaced"))
        panelPlaced(argument);
    return QStringLiteral("null");
}

void KWinScript::frontReported(const QString &argument)
{
    const std::optional<QJsonObject> report = object(argument);
    if (!report)
        return;
    const QString uuid = report->value(QLatin1String("id")).toString();
    if (uuid.isEmpty()) {
        // Further empty reports do not restart the wait. If a window is reported before it is
        // over, the front goes straight from the old window to the new one.
        if (!m_emptyFront)
            m_emptyFront = m_options.scheduler.after(emptyFrontSettles, [this] {
                // A set handle means that a job is pending, so it is cleared before the callback
                // in setFront() can run.
                m_emptyFront.reset();
                setFront(std::nullopt);
            });
        return;
    }
    // One of our own windows ends the wait too, which keeps the earlier front during a switch.
    if (m_emptyFront) {
        m_emptyFront->cancel();
        m_emptyFront.reset();
    }
    KWinWindow window;
    // A window keeps its id for as long as its UUID is remembered; one that was dropped from the
    // list and comes back gets a new id.
    auto known = m_ids.find(uuid);
    if (known == m_ids.end())
        known = m_ids.insert(uuid, m_nextId++);
    window.id = *known;
    window.pid = pid_t(report->value(QLatin1String("pid")).toInteger());
    window.resourceClass = report->value(QLatin1String("class")).toString();
    window.caption = report->value(QLatin1String("caption")).toString();
    window.frame = {report->value(QLatin1String("x")).toDouble(), report->value(QLatin1String("y")).toDouble(),
                    report->value(QLatin1String("width")).toDouble(), report->value(QLatin1String("height")).toDouble()};
    // Erasing before inserting keeps one entry per window and the latest report first.
    std::erase_if(m_windows, [&](const KWinWindow &w) { return w.id == window.id; });
    m_windows.insert(m_windows.begin(), window);
    // Each report adds one window at most, so dropping one suffices: the 65th pushes out the
    // oldest. Its UUID goes with it, or m_ids would grow without end.
    if (m_windows.size() > kWindowsKept) {
        m_ids.remove(m_ids.key(m_windows.back().id));
        m_windows.pop_back();
    }
    // Our own windows take the keyboard during a switch: the window in
    // front stays the one before.
    if (m_options.isVexloProcess(window.pid))
        return;
    setFront(window.id);
}

// Calls back even when the front is the same window, whose caption or frame may have changed.
void KWinScript::setFront(std::optional<WindowId> front)
{
    m_front = front;
    if (m_frontChanged)
        m_frontChanged();
}

std::optional<KWinWindow> KWinScript::front() const
{
    if (!m_front)
        return std::nullopt;
    // The id can outlast its window in the list, which then gives no front.
    if (const KWinWindow *window = find(*m_front))
        return *window;
    return std::nullopt;
}

// The pointer leads into m_windows and holds only until the next front report, which moves the
// entries.
const KWinWindow *KWinScript::find(WindowId id) const
{
    for (const KWinWindow &window : m_windows) {
        if (window.id == id)
            return &window;
    }
    return nullptr;
}

QList<WindowId> KWinScript::windowsOf(pid_t pid) const
{
    QList<WindowId> ids;
    for (const KWinWindow &window : m_windows) {
        if (window.pid == pid)
            ids << window.id;
    }
    return ids;
}

// A second call for the same title replaces the first, whose callback is then not run. Without a
// geometry, panelMapped() answers null.
void KWinScript::expectPanel(const QString &title, const std::optional<QRect> &geometry, std::function<void()> placed)
{
    Panel &panel = m_panels[title];
    panel.geometry = geometry;
    panel.placed = std::move(placed);
    panel.mapped = false;
}

bool KWinScript::panelStandsAt(const QString &title, const QRect &geometry) const
{
    const auto found = m_panels.find(title);
    // "mapped" alone only says that the geometry was handed out; the placement is confirmed once
    // the callback has been taken.
    return found != m_panels.end() && found->mapped && !found->placed && found->geometry == geometry;
}

// Drops a waiting callback without running it, unlike unload().
void KWinScript::forgetPanel(const QString &title)
{
    m_panels.remove(title);
}

QString KWinScript::panelMapped(const QString &argument)
{
    const std::optional<QJsonObject> report = object(argument);
    // A window of another process may bear the same title, so the process id has to match as well.
    if (!report || report->value(QLatin1String("pid")).toInteger() != m_options.pid)
        return QStringLiteral("null");
    const auto found = m_panels.find(report->value(QLatin1String("caption")).toString());
    if (found == m_panels.end() || !found->geometry)
        return QStringLiteral("null");
    found->mapped = true;
    const QRect &geometry = *found->geometry;
    // A rectangle at 10, 20 of 600 by 40 is answered as {"height":40,"width":600,"x":10,"y":20}.
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("x"), geometry.x()},
                                                       {QStringLiteral("y"), geometry.y()},
                                                       {QStringLiteral("width"), geometry.width()},
                                                       {QStringLiteral("height"), geometry.height()}})
                                 .toJson(QJsonDocument::Compact));
}

void KWinScript::panelPlaced(const QString &argument)
{
    const std::optional<QJsonObject> report = object(argument);
    if (!report || report->value(QLatin1String("pid")).toInteger() != m_options.pid)
        return;
    const auto found = m_panels.find(report->value(QLatin1String("caption")).toString());
    if (found == m_panels.end())
        return;
    found->mapped = true;
    // Taken out before it runs: the callback may expect or forget a panel, which can invalidate
    // "found", and a repeated report must not run it again.
    if (auto placed = std::move(found->placed)) {
        // A moved-from std::function need not be empty, and panelStandsAt() relies on this one
        // being so.
        found->placed = nullptr;
        placed();
    }
}

} // namespace vexlo::kde
