// SPDX-License-Identifier: MIT
#include "SwayConfig.h"

#include "platform/KeyCodes.h"
#include "platform/system/SmallFiles.h"
#include "platform/wayland/KeysymNames.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <glob.h>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace vexlo::sway {

namespace {

const QString kWhitespace = QStringLiteral(" \f\n\r\t\v");

bool isSpace(QChar c)
{
    return kWhitespace.contains(c);
}

// sway's split_args: words split at whitespace outside quotes and brackets
// (criteria), quotes kept.
QStringList splitArgs(const QString &text)
{
    QStringList argv;
    bool inString = false, inChar = false, inBrackets = false, escaped = false;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const QChar c = i < text.size() ? text.at(i) : QChar();
        if (start < 0) {
            if (i == text.size())
                break;
            if (isSpace(c))
                continue;
            start = i;
        }
        bool end = false;
        if (c == u'"' && !inChar && !escaped)
            inString = !inString;
        else if (c == u'\'' && !inString && !escaped)
            inChar = !inChar;
        else if (c == u'[' && !inString && !inChar && !inBrackets && !escaped)
            inBrackets = true;
        else if (c == u']' && !inString && !inChar && inBrackets && !escaped)
            inBrackets = false;
        else if (c == u'\\')
            escaped = !escaped;
        else if (i == text.size() || (!inString && !inChar && !inBrackets && !escaped && isSpace(c)))
            end = true;
        if (c != u'\\')
            escaped = false;
        if (end) {
            argv << text.mid(start, i - start);
            start = -1;
            escaped = false;
        }
    }
    return argv;
}

// sway's strip_quotes: removes the quote characters that are not escaped.
QString stripQuotes(const QString &text)
{
    QString out;
    bool inString = false, inChar = false, escaped = false;
    for (const QChar c : text) {
        if (c == u'\'' && !inString && !escaped) {
            inChar = !inChar;
            continue;
        }
        if (c == u'"' && !inChar && !escaped) {
            inString = !inString;
            continue;
        }
        escaped = c == u'\\' ? !escaped : false;
        out += c;
    }
    return out;
}

// sway's unescape_string, for the escapes a path or a key can hold.
QString unescape(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'\\' || i + 1 >= text.size()) {
            out += text.at(i);
            continue;
        }
        const QChar next = text.at(++i);
        switch (next.unicode()) {
        case '0':
            return out;
        case 'n':
            out += u'\n';
            break;
        case 't':
            out += u'\t';
            break;
        case '\\':
            out += u'\\';
            break;
        case '\'':
        case '"':
        case '?':
            out += next;
            break;
        default:
            out += u'\\';
            out += next; // sway keeps an unknown escape as it is
            break;
        }
    }
    return out;
}

// The variables set so far, found by the longest name that starts at a `$`.
class Variables {
public:
    // False when the bound on their size is reached.
    bool set(const QString &name, const QString &value, qsizetype limit)
    {
        const auto old = m_values.constFind(name);
        const qsizetype before = old == m_values.cend() ? 0 : name.size() + old->size();
        const qsizetype after = m_bytes - before + name.size() + value.size();
        if (after > limit)
            return false;
        if (old == m_values.cend() && !std::count(m_lengths.begin(), m_lengths.end(), name.size())) {
            m_lengths.push_back(name.size());
            std::sort(m_lengths.begin(), m_lengths.end(), std::greater<>());
        }
        m_values.insert(name, value);
        m_bytes = after;
        return true;
    }

    qsizetype bytes() const { return m_bytes; }

    // sway's do_var_replacement: one pass from left to right; `\$` stays,
    // `$$` is a `$`, and what a variable inserts is not looked at again.
    // Nothing when the result would pass `limit`.
    std::optional<QString> expand(const QString &text, qsizetype limit) const
    {
        QString out;
        qsizetype i = 0;
        while (i < text.size()) {
            const QChar c = text.at(i);
            if (c != u'$') {
                out += c;
                ++i;
                continue;
            }
            const bool escaped = out.endsWith(u'\\') && !(out.size() > 1 && out.at(out.size() - 2) == u'\\');
            if (escaped) {
                out += c;
                ++i;
                continue;
            }
            if (i + 1 < text.size() && text.at(i + 1) == u'$') {
                out += u'$';
                i += 2;
                continue;
            }
            bool replaced = false;
            for (const qsizetype length : m_lengths) {
                if (i + length > text.size())
                    continue;
                const auto found = m_values.constFind(text.mid(i, length));
                if (found == m_values.cend())
                    continue;
                out += *found;
                i += length;
                replaced = true;
                break;
            }
            if (!replaced) {
                out += c;
                ++i;
            }
            if (out.size() > limit)
                return std::nullopt;
        }
        if (out.size() > limit)
            return std::nullopt;
        return out;
    }

private:
    QHash<QString, QString> m_values;
    std::vector<qsizetype> m_lengths; // distinct name lengths, longest first
    qsizetype m_bytes = 0;
};

std::optional<std::uint64_t> flagOfModifierName(const QString &name)
{
    static const QHash<QString, std::uint64_t> names{
        {QStringLiteral("shift"), shiftFlag},  {QStringLiteral("control"), controlFlag},
        {QStringLiteral("ctrl"), controlFlag}, {QStringLiteral("mod1"), optionFlag},
        {QStringLiteral("alt"), optionFlag},   {QStringLiteral("mod4"), commandFlag},
        {QStringLiteral("super"), commandFlag}, {QStringLiteral("logo"), commandFlag},
        {QStringLiteral("lock"), 0},           {QStringLiteral("mod2"), 0},
        {QStringLiteral("mod3"), 0},           {QStringLiteral("mod5"), 0},
    };
    const auto found = names.find(name.toLower());
    if (found == names.end())
        return std::nullopt;
    return *found;
}

std::optional<ConfiguredKey> parseConfiguredKey(const QString &text, bool byCode)
{
    const QStringList parts = text.split(QLatin1Char('+'));
    if (parts.isEmpty() || parts.last().isEmpty())
        return std::nullopt;
    ConfiguredKey key;
    key.byCode = byCode;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const std::optional<std::uint64_t> flag = flagOfModifierName(parts.at(i));
        if (!flag)
            return std::nullopt;
        key.modifiers |= *flag;
    }
    key.key = parts.last().toLower();
    return key;
}

bool sameConfiguredKey(const ConfiguredKey &a, const ConfiguredKey &b)
{
    return a.byCode == b.byCode && a.modifiers == b.modifiers && a.key == b.key;
}

bool sameKey(const ConfiguredKey &configured, const KeyCombination &combination)
{
    if (configured.modifiers != combination.modifiers)
        return false;
    const std::optional<std::uint8_t> code = xKeycodeFromVirtualKey(combination.keyCode);
    if (!code)
        return false;
    if (configured.byCode)
        return configured.key == QString::number(*code);
    return usKeysymNames(*code).contains(configured.key);
}

QString homeOf(const QString &user)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwnam_r(user.toLocal8Bit().constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return QString::fromLocal8Bit(found->pw_dir);
}

// What sway's wordexp() makes of an include line, without what wordexp()
// would run: words split at unquoted whitespace, `~` and `~user`, `$NAME`
// and `${NAME}` from sway's environment, globs (a pattern that matches
// nothing stays as written), relative to `folder`.
QStringList includedPaths(const QString &line, const QString &folder, const EnvironmentLookup &environment)
{
    if (line.contains(QLatin1String("$(")) || line.contains(u'`'))
        return {};
    QStringList words;
    QString word;
    bool inWord = false, inSingle = false, inDouble = false;
    const auto variable = [&](qsizetype &i) {
        // At the `$` of `$NAME` or `${NAME}`.
        qsizetype start = i + 1, end = start;
        const bool braced = start < line.size() && line.at(start) == u'{';
        if (braced) {
            end = line.indexOf(u'}', start);
            if (end < 0)
                return false;
            const QString name = line.mid(start + 1, end - start - 1);
            word += environment ? environment(name.toLocal8Bit().constData()) : QString();
            i = end;
            return true;
        }
        while (end < line.size() && (line.at(end).isLetterOrNumber() || line.at(end) == u'_'))
            ++end;
        if (end == start)
            return false;
        const QString name = line.mid(start, end - start);
        word += environment ? environment(name.toLocal8Bit().constData()) : QString();
        i = end - 1;
        return true;
    };
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const QChar c = i < line.size() ? line.at(i) : QChar(u' ');
        if (!inSingle && !inDouble && isSpace(c)) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
            continue;
        }
        if (!inWord && c == u'~' && !inSingle && !inDouble) {
            qsizetype end = i + 1;
            while (end < line.size() && line.at(end) != u'/' && !isSpace(line.at(end)))
                ++end;
            const QString user = line.mid(i + 1, end - i - 1);
            const QString home = user.isEmpty() ? (environment ? environment("HOME") : QString()) : homeOf(user);
            inWord = true;
            if (!home.isEmpty()) {
                word += home;
                i = end - 1;
                continue;
            }
        }
        inWord = true;
        if (c == u'\'' && !inDouble) {
            inSingle = !inSingle;
        } else if (c == u'"' && !inSingle) {
            inDouble = !inDouble;
        } else if (c == u'\\' && !inSingle && i + 1 < line.size()) {
            word += line.at(++i);
        } else if (c == u'$' && !inSingle && variable(i)) {
        } else {
            word += c;
        }
    }
    QStringList paths;
    for (QString pattern : std::as_const(words)) {
        if (!pattern.startsWith(u'/')) {
            // Relative to a file whose folder we do not know: not ours to guess.
            if (folder.isEmpty())
                continue;
            pattern = folder + u'/' + pattern;
        }
        glob_t found{};
        const QByteArray encoded = QFile::encodeName(pattern);
        if (::glob(encoded.constData(), 0, nullptr, &found) == 0) {
            for (std::size_t i = 0; i < found.gl_pathc; ++i)
                paths << QFile::decodeName(found.gl_pathv[i]);
        } else {
            paths << pattern;
        }
        globfree(&found);
    }
    return paths;
}

class Reader {
public:
    Reader(const ConfigOrigin &origin, const ConfigLimits &limits)
        : m_origin(origin)
        , m_limits(limits)
    {
    }

    ConfigReading read(const QString &mainText)
    {
        QString mainFolder;
        if (!m_origin.mainPath.isEmpty()) {
            const QFileInfo main(m_origin.mainPath);
            const QString canonical = main.canonicalFilePath();
            m_chain << (canonical.isEmpty() ? main.absoluteFilePath() : canonical);
            m_result.files << m_chain.first();
            mainFolder = main.absolutePath();
        } else {
            m_result.files << QString();
        }
        m_bytes = mainText.size();
        readText(mainText.left(m_limits.fileBytes), mainFolder);
        m_result.variableBytes = m_variables.bytes();
        return std::move(m_result);
    }

private:
    // One file, as sway's read_config reads it; `folder` is where its
    // relative includes start.
    void readText(const QString &text, const QString &folder)
    {
        const QStringList raw = text.split(u'\n');
        QStringList blocks; // innermost first
        qsizetype i = 0;
        while (i < raw.size()) {
            QString line = raw.at(i);
            bool newline = ++i < raw.size();
            while (newline && line.endsWith(u'\\') && !line.startsWith(u'#')) {
                line.chop(1);
                line += raw.at(i);
                newline = ++i < raw.size();
            }
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith(u'#'))
                continue;
            bool brace = false;
            if (!line.endsWith(u'{') && !line.endsWith(u'}')) {
                for (qsizetype next = i; next < raw.size(); ++next) {
                    const QString ahead = raw.at(next).trimmed();
                    if (ahead.isEmpty())
                        continue;
                    if (ahead == QLatin1String("{")) {
                        brace = true;
                        i = next + 1;
                    }
                    break;
                }
            }
            const QString block = blocks.isEmpty() ? QString() : blocks.first();
            QString expanded = block.isEmpty() ? line : block + u' ' + line;
            if (brace)
                expanded += QLatin1String(" {");
            command(expanded, blocks, folder);
        }
    }

    void noteLine(qsizetype size) { m_result.longestLine = std::max(m_result.longestLine, size); }

    // sway's config_command, for the commands that decide bindings.
    void command(const QString &expanded, QStringList &blocks, const QString &folder)
    {
        noteLine(expanded.size());
        if (expanded.size() > m_limits.lineBytes) {
            // Too long to look at; its block, if it opens one, is skipped whole.
            m_result.bounded = true;
            if (expanded.endsWith(u'{'))
                blocks.prepend(QStringLiteral("<too long>"));
            else if (expanded.endsWith(u'}') && !blocks.isEmpty())
                blocks.removeFirst();
            return;
        }
        QStringList argv = splitArgs(expanded);
        if (argv.isEmpty())
            return;
        if (argv.size() > 1 && argv.last() == QLatin1String("{")) {
            if (blocks.size() >= m_limits.blockDepth) {
                m_result.bounded = true;
                blocks.prepend(QStringLiteral("<too deep>"));
            } else {
                blocks.prepend(argv.mid(0, argv.size() - 1).join(u' '));
            }
            return;
        }
        if (argv.last() == QLatin1String("}")) {
            if (!blocks.isEmpty())
                blocks.removeFirst();
            return;
        }
        // A command kept in a variable.
        if (argv.first().startsWith(u'$')) {
            const std::optional<QString> name = m_variables.expand(argv.first(), m_limits.lineBytes);
            if (!name)
                return bound();
            argv.first() = *name;
            argv = splitArgs(argv.join(u' '));
            if (argv.isEmpty())
                return;
        }
        const QString handler = argv.first().toLower();
        const bool isSet = handler == QLatin1String("set");
        // The name being set is not replaced by a shorter variable's value.
        if (isSet && argv.size() > 1 && argv.at(1).startsWith(u'$'))
            argv[1].prepend(u'$');
        const std::optional<QString> replaced = m_variables.expand(argv.join(u' '), m_limits.lineBytes);
        if (!replaced)
            return bound();
        noteLine(replaced->size());
        argv = splitArgs(*replaced);
        if (argv.isEmpty())
            return;
        for (qsizetype a = isSet ? 2 : 1; a < argv.size(); ++a)
            argv[a] = unescape(argv.at(a));

        if (isSet)
            return set(argv);
        if (handler == QLatin1String("include")) {
            QStringList files;
            for (qsizetype a = 1; a < argv.size(); ++a)
                files << stripQuotes(argv.at(a));
            return include(files.join(u' '), folder);
        }
        if (handler == QLatin1String("mode"))
            return mode(argv);
        binding(argv, true);
    }

    void bound() { m_result.bounded = true; }

    void set(const QStringList &argv)
    {
        if (argv.size() < 3 || !argv.at(1).startsWith(u'$'))
            return;
        if (!m_variables.set(argv.at(1), argv.mid(2).join(u' '), m_limits.variableBytes))
            bound();
    }

    // `mode [--pango_markup] NAME COMMAND...`: a binding for that mode; the
    // mode called "default" is the default mode.
    void mode(const QStringList &argv)
    {
        qsizetype a = 1;
        if (a < argv.size() && argv.at(a) == QLatin1String("--pango_markup"))
            ++a;
        if (a + 1 >= argv.size())
            return;
        const bool isDefault = stripQuotes(argv.at(a)) == QLatin1String("default");
        const QStringList sub = argv.mid(a + 1);
        if (sub.first().toLower() == QLatin1String("set"))
            return set(sub);
        binding(sub, isDefault);
    }

    void binding(const QStringList &argv, bool defaultMode)
    {
        const QString handler = argv.first().toLower();
        const bool bind = handler == QLatin1String("bindsym") || handler == QLatin1String("bindcode");
        const bool unbind = handler == QLatin1String("unbindsym") || handler == QLatin1String("unbindcode");
        if ((!bind && !unbind) || !defaultMode)
            return;
        qsizetype a = 1;
        while (a < argv.size() && argv.at(a).startsWith(QLatin1String("--")))
            ++a;
        if (a >= argv.size())
            return;
        const std::optional<ConfiguredKey> key = parseConfiguredKey(argv.at(a), handler.endsWith(QLatin1String("code")));
        if (!key)
            return;
        auto &bindings = m_result.bindings;
        if (unbind) {
            std::erase_if(bindings, [&](const ConfiguredKey &k) { return sameConfiguredKey(k, *key); });
            return;
        }
        if (std::none_of(bindings.begin(), bindings.end(), [&](const ConfiguredKey &k) { return sameConfiguredKey(k, *key); }))
            bindings.push_back(*key);
    }

    void include(const QString &line, const QString &folder)
    {
        for (const QString &path : includedPaths(line, folder, m_origin.environment)) {
            const QString canonical = QFileInfo(path).canonicalFilePath();
            if (canonical.isEmpty() || m_chain.contains(canonical))
                continue;
            if (m_chain.size() >= m_limits.files || m_bytes >= m_limits.totalBytes)
                return bound();
            const SmallFile file = readSmallFile(canonical, std::min(m_limits.fileBytes, m_limits.totalBytes - m_bytes),
                                                 FollowLinks::Yes);
            if (file.status != SmallFile::Status::Read) {
                if (QFileInfo(canonical).isFile())
                    bound(); // too large to read whole
                continue;
            }
            m_chain << canonical;
            m_result.files << canonical;
            m_bytes += file.bytes.size();
            readText(QString::fromUtf8(file.bytes), QFileInfo(canonical).absolutePath());
        }
    }

    const ConfigOrigin &m_origin;
    const ConfigLimits &m_limits;
    ConfigReading m_result;
    Variables m_variables;
    QStringList m_chain; // every file read, by its real path
    qint64 m_bytes = 0;
};

QList<QByteArray> nulSeparated(const QString &path)
{
    const SmallFile file = readSmallFile(path, 1 << 20, FollowLinks::No);
    if (file.status != SmallFile::Status::Read)
        return {};
    QList<QByteArray> items = file.bytes.split('\0');
    if (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    return items;
}

} // namespace

ConfigReading readConfig(const QString &mainText, const ConfigOrigin &origin, const ConfigLimits &limits)
{
    return Reader(origin, limits).read(mainText);
}

std::vector<KeyCombination> configuredBindings(const ConfigReading &config, const std::vector<KeyCombination> &wanted)
{
    std::vector<KeyCombination> taken;
    for (const KeyCombination &combination : wanted) {
        if (std::any_of(config.bindings.begin(), config.bindings.end(),
                        [&](const ConfiguredKey &key) { return sameKey(key, combination); }))
            taken.push_back(combination);
    }
    return taken;
}

QString keyText(const KeyCombination &combination)
{
    QString text;
    for (const auto &[flag, name] : {std::pair{commandFlag, "Super"}, std::pair{controlFlag, "Ctrl"},
                                     std::pair{optionFlag, "Alt"}, std::pair{shiftFlag, "Shift"}}) {
        if (combination.modifiers & flag)
            text += QLatin1String(name) + u'+';
    }
    const std::optional<std::uint8_t> code = xKeycodeFromVirtualKey(combination.keyCode);
    const QStringList names = code ? usKeysymNames(*code) : QStringList();
    if (names.isEmpty())
        return text + QStringLiteral("key %1").arg(combination.keyCode);
    QString key = names.first();
    key[0] = key[0].toUpper();
    return text + key;
}

QString takenText(const KeyCombination &combination)
{
    return keyText(combination)
        + QStringLiteral(" is bound in your sway configuration, so Vexlo leaves it to that binding. Remove or change "
                         "it there, or choose another shortcut here, to use it for Vexlo.");
}

ConfigOrigin configOrigin(pid_t pid)
{
    const QString proc = QStringLiteral("/proc/") + QString::number(pid);
    const QList<QByteArray> arguments = nulSeparated(proc + QStringLiteral("/cmdline"));
    if (arguments.isEmpty())
        return {};
    auto environment = std::make_shared<QHash<QString, QString>>();
    for (const QByteArray &entry : nulSeparated(proc + QStringLiteral("/environ"))) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            environment->insert(QString::fromLocal8Bit(entry.left(equals)), QString::fromLocal8Bit(entry.mid(equals + 1)));
    }
    ConfigOrigin origin;
    origin.environment = [environment](const char *name) { return environment->value(QString::fromLatin1(name)); };

    // sway's options: -c PATH, -cPATH, --config PATH, --config=PATH; -D takes
    // an argument too, and short options may be grouped (-dc PATH).
    QString path;
    for (qsizetype a = 1; a < arguments.size() && path.isEmpty(); ++a) {
        const QString argument = QString::fromLocal8Bit(arguments.at(a));
        const QString next = a + 1 < arguments.size() ? QString::fromLocal8Bit(arguments.at(a + 1)) : QString();
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("--config")) {
            path = next;
        } else if (argument.startsWith(QLatin1String("--config="))) {
            path = argument.mid(9);
        } else if (argument.startsWith(u'-') && !argument.startsWith(QLatin1String("--"))) {
            for (qsizetype k = 1; k < argument.size(); ++k) {
                const QChar option = argument.at(k);
                if (option != u'c' && option != u'D')
                    continue;
                const QString value = k + 1 < argument.size() ? argument.mid(k + 1) : next;
                if (option == u'c')
                    path = value;
                else if (k + 1 >= argument.size())
                    ++a;
                break;
            }
        }
    }
    if (!path.isEmpty()) {
        if (!path.startsWith(u'/'))
            path = QFileInfo(proc + QStringLiteral("/cwd")).symLinkTarget() + u'/' + path;
        origin.mainPath = path;
        return origin;
    }
    // The places sway looks in, in its order.
    const QString home = environment->value(QStringLiteral("HOME"));
    QString configHome = environment->value(QStringLiteral("XDG_CONFIG_HOME"));
    if (configHome.isEmpty() && !home.isEmpty())
        configHome = home + QStringLiteral("/.config");
    const QStringList candidates{home.isEmpty() ? QString() : home + QStringLiteral("/.sway/config"),
                                 configHome.isEmpty() ? QString() : configHome + QStringLiteral("/sway/config"),
                                 home.isEmpty() ? QString() : home + QStringLiteral("/.i3/config"),
                                 configHome.isEmpty() ? QString() : configHome + QStringLiteral("/i3/config"),
                                 QStringLiteral("/etc/sway/config"), QStringLiteral("/etc/i3/config")};
    for (const QString &candidate : candidates) {
        if (!candidate.isEmpty() && QFileInfo::exists(candidate)) {
            origin.mainPath = candidate;
            break;
        }
    }
    return origin;
}

} // namespace vexlo::sway
