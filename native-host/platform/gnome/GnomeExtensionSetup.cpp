// SPDX-License-Identifier: MIT
#include "GnomeExtensionSetup.h"

#include "GnomeShell.h"
#include "platform/system/SmallFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace vexlo {

namespace {

constexpr qint64 kMetadataCap = 64 * 1024;
const QString kResourceFolder = QStringLiteral(":/gnome-shell-extension");

// The same layout holds below the user's data folder and the system's: /usr/share gives
// /usr/share/gnome-shell/extensions/ and then the extension's uuid.
QString extensionsPath(const QString &dataFolder)
{
    return dataFolder + QStringLiteral("/gnome-shell/extensions/") + gnome::extensionUuid;
}

// Nothing stands for every way to fail: no readable file, broken JSON, no version-name, or one
// that is not a string. Callers take a version as the sign that the extension is installed in that
// folder.
std::optional<QString> versionIn(const QString &folder)
{
    const SmallFile file = readSmallFile(folder + QStringLiteral("/metadata.json"), kMetadataCap, FollowLinks::Yes);
    if (file.status != SmallFile::Status::Read)
        return std::nullopt;
    // Broken JSON gives a null document, whose object is empty, so the string check below covers
    // that too.
    const QJsonValue version = QJsonDocument::fromJson(file.bytes).object().value(QLatin1String("version-name"));
    if (!version.isString())
        return std::nullopt;
    return version.toString();
}

// The settings schema, which gsettings takes before the name of the key.
const QString kKey = QStringLiteral("org.gnome.shell");

} // namespace

std::optional<QStringList> readStringList(const QString &list)
{
    // gsettings prints "@as []" or ['a', 'b']; anything with escapes or
    // other quoting is left alone rather than rewritten wrong.
    static const QRegularExpression empty(QStringLiteral(R"(^\s*(@as\s*)?\[\s*\]\s*$)"));
    // The whole list is checked before entries are picked out, because the entry pattern alone
    // would also find quoted pieces in text that is no list. ['a', 'b'] gives a and b; a list with
    // a double-quoted entry gives nothing.
    static const QRegularExpression whole(QStringLiteral(R"(^\s*\[\s*'[^'\\]*'(\s*,\s*'[^'\\]*')*\s*\]\s*$)"));
    static const QRegularExpression entry(QStringLiteral(R"('([^'\\]*)')"));
    QStringList entries;
    if (empty.match(list).hasMatch())
        return entries;
    if (!whole.match(list).hasMatch())
        return std::nullopt;
    for (auto it = entry.globalMatch(list); it.hasNext();)
        entries << it.next().captured(1);
    return entries;
}

// Returns the list as text for gsettings, with the uuid in it once or not at all. With u present,
// ['a', 'u', 'b'] becomes ['a', 'b', 'u']; with u absent, ['a', 'b']. A list that cannot be read
// gives nothing, so the caller leaves the setting as it is.
std::optional<QString> editStringList(const QString &list, const QString &uuid, bool present)
{
    std::optional<QStringList> entries = readStringList(list);
    if (!entries)
        return std::nullopt;
    // Removed in both cases, so adding never makes a duplicate, and one already there is cleared
    // up.
    entries->removeAll(uuid);
    if (present)
        *entries << uuid;
    QStringList quoted;
    // Plain quotes are enough for the old entries, as readStringList lets none through that holds
    // a quote or a backslash. The uuid must hold neither.
    for (const QString &e : *entries)
        quoted << QLatin1Char('\'') + e + QLatin1Char('\'');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString GnomeExtensionSetup::installFolder() const
{
    return extensionsPath(dataHome);
}

std::optional<QString> GnomeExtensionSetup::userVersion() const
{
    return versionIn(installFolder());
}

std::optional<QString> GnomeExtensionSetup::installedVersion() const
{
    // The user's copy comes first, as in GNOME.
    if (std::optional<QString> version = versionIn(installFolder()))
        return version;
    // The folders are tried in the order of XDG_DATA_DIRS, and the first with a readable version
    // wins.
    for (const QString &folder : dataDirs) {
        if (std::optional<QString> version = versionIn(extensionsPath(folder)))
            return version;
    }
    return std::nullopt;
}

// Nothing means that the setting could not be read, which is not the same as false. Only
// enabled-extensions is looked at, not disabled-extensions.
std::optional<bool> GnomeExtensionSetup::enabled() const
{
    QString error;
    const std::optional<QString> list = gsettings({QStringLiteral("get"), kKey, QStringLiteral("enabled-extensions")}, error);
    const std::optional<QStringList> entries = list ? readStringList(*list) : std::nullopt;
    if (!entries)
        return std::nullopt;
    return entries->contains(gnome::extensionUuid);
}

// Returns nothing on success and the reason on failure. The files go in before the settings
// change, so a failure while copying leaves the settings untouched, though files already written
// stay. It can be run again: files are replaced and the list edits come out the same.
std::optional<QString> GnomeExtensionSetup::install() const
{
    const QString folder = installFolder();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot make the folder ") + folder;
    // Takes the files directly in the resource folder; the iterator does not go into subfolders.
    for (QDirIterator it(kResourceFolder, QDir::Files); it.hasNext();) {
        const QString source = it.next();
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read ") + source;
        if (std::optional<QString> error = writeFileAtomically(folder + QLatin1Char('/') + it.fileName(), file.readAll(),
                                                              0644, FollowLinks::No, true))
            return *error;
    }
    QString error;
    // Both lists matter, because GNOME lets disabled-extensions win over enabled-extensions:
    // adding the uuid to one without taking it out of the other would leave the extension off.
    for (const auto &[key, present] : {std::pair{QStringLiteral("enabled-extensions"), true},
                                       std::pair{QStringLiteral("disabled-extensions"), false}}) {
        const std::optional<QString> list = gsettings({QStringLiteral("get"), kKey, key}, error);
        if (!list)
            return QStringLiteral("the files are in place, but GNOME's settings could not be read (") + error
                + QStringLiteral("): turn Vexlo on in the Extensions app");
        const std::optional<QString> edited = editStringList(*list, gnome::extensionUuid, present);
        if (!edited)
            return QStringLiteral("the files are in place, but GNOME's list of extensions could not be read: turn Vexlo on in the Extensions app");
        // Compared as text, so an unchanged list is normally not written. An empty list printed as
        // @as [] still differs from our [] and is written once more, with the same meaning.
        if (*edited != list->trimmed() && !gsettings({QStringLiteral("set"), kKey, key, *edited}, error))
            return QStringLiteral("the files are in place, but GNOME's settings could not be changed (") + error
                + QStringLiteral("): turn Vexlo on in the Extensions app");
    }
    return std::nullopt;
}

GnomeExtensionSetup gnomeExtensionSetupFromEnvironment(const QString &version, const QString &home)
{
    GnomeExtensionSetup setup;
    setup.version = version;
    // Relative folders are invalid by the basedir rules and ignored.
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset or relative XDG_DATA_HOME falls back to .local/share in the given home folder.
    setup.dataHome = QDir::isAbsolutePath(dataHome) ? dataHome : home + QStringLiteral("/.local/share");
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    // Empty and relative parts drop out: /usr/share:share::/opt/share leaves /usr/share and
    // /opt/share.
    for (const QString &dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            setup.dataDirs << dir;
    }
    // Runs the tool and blocks the calling thread until it ends or the five-second wait runs out.
    // The error text is set on failure only, so callers read it only when nothing comes back.
    setup.gsettings = [](const QStringList &arguments, QString &error) -> std::optional<QString> {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
        if (program.isEmpty()) {
            error = QStringLiteral("no gsettings");
            return std::nullopt;
        }
        QProcess process;
        process.start(program, arguments);
        // The wait is checked first, since the exit status and code mean something only once the
        // process has ended. A program that fails to start ends up here too.
        if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
            if (error.isEmpty())
                error = QStringLiteral("gsettings failed");
            // Ends a process that ran out of time; one that has already ended is not affected.
            process.kill();
            return std::nullopt;
        }
        // Trimmed because gsettings ends its output with a newline.
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    };
    return setup;
}

// Turns the Shell's answers and the files on disk into one case and its text, asking nothing
// itself. The order of the checks matters: each one relies on those above it, and the state is
// read only once the Shell has answered, allows extensions and knows ours.
GnomeExtensionStatus gnomeExtensionStatus(const std::optional<GnomeShell::ExtensionInfo> &info,
                                          const std::optional<GnomeShell::Greeting> &running, bool onDisk)
{
    using Case = GnomeExtensionStatus::Case;
    // GNOME's ExtensionState.
    enum { Active = 1, Inactive = 2, Error = 3, OutOfDate = 4, Initialized = 6, Uninstalled = 99 };
    const GnomeExtensionStatus notInstalled{Case::NotInstalled,
                                            QStringLiteral("On GNOME, Ctrl+Tab needs Vexlo's GNOME Shell extension, which is not "
                                                           "installed. Vexlo's setup window installs it; GNOME loads it the next "
                                                           "time you log in.")};
    // Without the Shell's word the files are still the first thing needed.
    if (!info && !onDisk)
        return notInstalled;
    if (!info)
        return {Case::NoShell, QStringLiteral("GNOME Shell does not answer on the session bus, so Vexlo cannot reach its GNOME Shell "
                                              "extension.")};
    // Comes before the extension's own state, because turning on ours alone would not help while
    // all are off.
    if (!info->userExtensionsEnabled)
        return {Case::UserExtensionsOff, QStringLiteral("Extensions are turned off in GNOME, and Vexlo's GNOME Shell extension with "
                                                        "them. Turn them on in Vexlo's setup window (or Use Extensions in the Extensions "
                                                        "app) and Ctrl+Tab works at once.")};
    if (!info->known || info->state == Uninstalled) {
        // Files on disk that the Shell does not know were put there after it looked for
        // extensions, so a new log-in is what is left to do.
        if (onDisk)
            return {Case::WaitingForLogIn, QStringLiteral("Vexlo's GNOME Shell extension is installed; GNOME loads it the next time "
                                                          "you log in. Until then Ctrl+Tab does not work here.")};
        return notInstalled;
    }
    switch (info->state) {
    case Active:
        // A running extension with a higher minor fits as well; a lower one does not. No greeting
        // counts as not fitting, even though the Shell calls the extension active.
        if (running && running->minor >= gnome::interfaceMinor)
            return {Case::Working, {}};
        return {Case::OlderThanVexlo, QStringLiteral("The Vexlo GNOME Shell extension that GNOME runs does not fit this Vexlo. "
                                                     "GNOME loads the one that came with it the next time you log in.")};
    case OutOfDate:
        return {Case::OutOfDate, QStringLiteral("GNOME Shell does not run this Vexlo's GNOME Shell extension: it is not made for "
                                                "this version of GNOME. A newer Vexlo brings one that is.")};
    case Error:
        // GNOME marks every extension as failed, without a message, until
        // it has loaded it.
        if (info->error.isEmpty())
            break;
        return {Case::Failed, QStringLiteral("GNOME Shell reports that Vexlo's GNOME Shell extension failed: ") + info->error
                                  + QStringLiteral(". Log out and in again; if it fails again, reinstall Vexlo.")};
    case Inactive:
    case Initialized:
        // Both states mean loaded but not running. The enabled flag tells a pause by GNOME, which
        // ends by itself, from an extension that has to be turned on.
        if (info->enabled)
            return {Case::OffForNow, QStringLiteral("GNOME has turned Vexlo's GNOME Shell extension off for now, as it does while "
                                                    "the screen is locked; Ctrl+Tab comes back when GNOME turns it on again.")};
        return {Case::TurnedOff, QStringLiteral("Vexlo's GNOME Shell extension is turned off. Turn it on in Vexlo's setup window "
                                                "or in the Extensions app, and Ctrl+Tab works at once.")};
    default:
        break;
    }
    // Reached by an error without a message and by states not listed above.
    return {Case::Loading, QStringLiteral("GNOME Shell is loading Vexlo's GNOME Shell extension.")};
}

GnomeExtensionStatus GnomeExtensionSetup::status(GnomeShell &shell) const
{
    // C++ leaves open in which order these arguments are evaluated, so nothing here may depend on
    // which question the Shell gets first.
    return gnomeExtensionStatus(shell.extensionInfo(), shell.hello(), installedVersion().has_value());
}

// The text comes from the status as it is now; a button is added only in the cases where an action
// here can help. The actions run later, after this function has returned, so they hold their own
// copies of the setup and share the Shell object.
DesktopNotice gnomeExtensionNotice(const GnomeExtensionSetup &setup, std::shared_ptr<GnomeShell> shell, WaitUntil waitUntil)
{
    using Case = GnomeExtensionStatus::Case;
    const GnomeExtensionStatus status = setup.status(*shell);
    DesktopNotice notice;
    notice.text = status.text;
    // After turning something on: what the Shell says once it has acted.
    const auto outcome = [setup, shell, waitUntil] {
        // These three cases are the ones the Shell may still report before it has acted. The
        // wait's result is not needed: if time runs out, the status read below gives the text for
        // whatever case still holds.
        waitUntil([&] {
            const Case now = setup.status(*shell).kind;
            return now != Case::Loading && now != Case::TurnedOff && now != Case::UserExtensionsOff;
        });
        const GnomeExtensionStatus now = setup.status(*shell);
        if (now.kind == Case::Working)
            return QStringLiteral("Vexlo's GNOME Shell extension is on: Ctrl+Tab works now.");
        return now.text;
    };
    const auto install = [setup]() -> QString {
        if (const std::optional<QString> error = setup.install())
            return QStringLiteral("Could not install Vexlo's GNOME Shell extension: ") + *error + QLatin1Char('.');
        return QStringLiteral("Vexlo's GNOME Shell extension is installed and turned on. GNOME loads it the next time "
                              "you log in: log out and in again, and Ctrl+Tab works in your browser.");
    };
    switch (status.kind) {
    case Case::NotInstalled:
        notice.actionLabel = QStringLiteral("Install GNOME Shell extension");
        notice.action = install;
        break;
    case Case::OlderThanVexlo:
        // A copy of the user's own, from an older Vexlo, comes before the
        // one a package installs: replacing it brings the new one at the
        // next log-in.
        if (const std::optional<QString> own = setup.userVersion(); own && *own != setup.version) {
            notice.actionLabel = QStringLiteral("Install GNOME Shell extension");
            notice.action = install;
        }
        break;
    case Case::TurnedOff:
        // The Shell knows it already: on at once, no log-in.
        notice.actionLabel = QStringLiteral("Turn on GNOME Shell extension");
        notice.action = [shell, outcome]() -> QString {
            // On failure the error is read at once, before another call to the Shell can replace
            // it.
            if (!shell->enableExtension())
                return QStringLiteral("GNOME Shell did not turn on Vexlo's GNOME Shell extension (") + shell->lastError()
                    + QStringLiteral("): turn it on in the Extensions app.");
            return outcome();
        };
        break;
    case Case::UserExtensionsOff:
        notice.actionLabel = QStringLiteral("Turn on extensions");
        notice.action = [setup, shell, waitUntil, outcome]() -> QString {
            if (!shell->enableUserExtensions())
                return QStringLiteral("GNOME Shell did not turn extensions on (") + shell->lastError()
                    + QStringLiteral("): turn on Use Extensions in the Extensions app.");
            // The Shell may need a moment to act on the switch, and until it does the status hides
            // whether our extension is turned off as well.
            waitUntil([&] { return setup.status(*shell).kind != Case::UserExtensionsOff; });
            // Turning extensions on does not turn on one that was itself off, so that takes a
            // second step. If the Shell refuses it, the user gets the text of the current status
            // instead of a further wait.
            if (setup.status(*shell).kind == Case::TurnedOff && !shell->enableExtension())
                return setup.status(*shell).text;
            return outcome();
        };
        break;
    // The other cases get their text without a button: what they need is a log-in, some time, or a
    // newer Vexlo.
    default:
        break;
    }
    return notice;
}

} // namespace vexlo
