// SPDX-License-Identifier: MIT
#include "SwayConfig.h"

#include "platform/KeyCodes.h"
#include "platform/system/SmallFiles.h"
#include "platform/wayland/KeysymNames.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace vexlo::sway {

namespace {

// isspace() in the C locale, as sway splits.
bool isSpace(QChar c)
{
    switch (c.unicode()) {
    case ' ':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
    case '\v':
        return true;
    default:
        return false;
    }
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
    if (!text.contains(u'\\'))
        return text;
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

// What a reading may still spend of one of its bounds.
class Budget {
public:
    explicit Budget(qint64 total)
        : m_left(total)
        , m_total(total)
    {
    }
    // False once `amount` is more than is left; from then on it is spent.
    bool spend(qint64 amount)
    {
        if (amount > m_left) {
            m_left = -1;
            return false;
        }
        m_left -= amount;
        return true;
    }
    bool exhausted() const { return m_left < 0; }
    qint64 spent() const { return m_left < 0 ? m_total : m_total - m_left; }

private:
    qint64 m_left;
    qint64 m_total;
};

// The variables set so far, found by the longest name that starts at a `$`
// (sway keeps them sorted longest first and takes the first that matches).
// The names are kept as a tree of their characters: the text is walked once
// from the `$` for as long as some name goes on, whatever the number of
// names and their lengths, and nothing is copied to look.
class Variables {
public:
    Variables() { m_nodes.push_back({}); }

    // False when the bound on their size, or the work, is reached.
    bool set(const QString &name, const QString &value, qsizetype limit, Budget &work)
    {
        qint32 node = 0;
        qsizetype at = 0;
        for (; at < name.size(); ++at) {
            const qint32 next = child(node, name.at(at).unicode(), work);
            if (work.exhausted())
                return false;
            if (next < 0)
                break;
            node = next;
        }
        const qsizetype newNodes = name.size() - at;
        const qint32 existing = newNodes == 0 ? m_nodes[node].value : -1;
        const qsizetype before = existing < 0 ? 0 : name.size() + m_values[existing].size();
        const qsizetype after = m_bytes - before + name.size() + value.size() + newNodes * kNodeCharacters;
        if (after > limit)
            return false;
        for (; at < name.size(); ++at) {
            m_nodes.push_back({name.at(at).unicode(), -1, m_nodes[node].child, -1});
            m_nodes[node].child = qint32(m_nodes.size() - 1);
            node = m_nodes[node].child;
        }
        if (existing < 0) {
            m_nodes[node].value = qint32(m_values.size());
            m_values.push_back(value);
        } else {
            m_values[existing] = value;
        }
        m_bytes = after;
        return true;
    }

    qsizetype bytes() const { return m_bytes; }

    // sway's do_var_replacement: one pass from left to right; `\$` stays,
    // `$$` is a `$`, and what a variable inserts is not looked at again.
    // Nothing when the result would pass `limit` or the work runs out.
    std::optional<QString> expand(QStringView text, qsizetype limit, Budget &work) const
    {
        QString out;
        qsizetype i = 0;
        while (i < text.size()) {
            const qsizetype dollar = text.indexOf(u'$', i);
            const qsizetype plain = (dollar < 0 ? text.size() : dollar) - i;
            if (out.size() + plain > limit)
                return std::nullopt;
            out += text.mid(i, plain);
            if (dollar < 0)
                break;
            i = dollar;
            const bool escaped = out.endsWith(u'\\') && !(out.size() > 1 && out.at(out.size() - 2) == u'\\');
            if (escaped) {
                out += u'$';
                ++i;
                continue;
            }
            if (i + 1 < text.size() && text.at(i + 1) == u'$') {
                out += u'$';
                i += 2;
                continue;
            }
            const std::optional<std::pair<qint32, qsizetype>> found = longestAt(text, i, work);
            if (work.exhausted())
                return std::nullopt;
            if (found) {
                out += m_values[found->first];
                i += found->second;
            } else {
                out += u'$';
                ++i;
            }
            if (out.size() > limit)
                return std::nullopt;
        }
        return out;
    }

private:
    // A name's character; `value` indexes m_values where a name ends here.
    struct Node {
        char16_t character = 0;
        qint32 child = -1;   // the first of the nodes one character further
        qint32 sibling = -1; // the next of its parent's children
        qint32 value = -1;
    };
    // What a node costs to hold, counted as characters in the bound.
    static constexpr qsizetype kNodeCharacters = 8;

    qint32 child(qint32 node, char16_t character, Budget &work) const
    {
        for (qint32 c = m_nodes[node].child; c >= 0; c = m_nodes[c].sibling) {
            if (!work.spend(1))
                return -1;
            if (m_nodes[c].character == character)
                return c;
        }
        return -1;
    }

    // The value and length of the longest name that `text` has at `at`.
    std::optional<std::pair<qint32, qsizetype>> longestAt(QStringView text, qsizetype at, Budget &work) const
    {
        std::optional<std::pair<qint32, qsizetype>> longest;
        qint32 node = 0;
        for (qsizetype j = at; j < text.size(); ++j) {
            node = child(node, text.at(j).unicode(), work);
            if (node < 0)
                break;
            if (m_nodes[node].value >= 0)
                longest = std::pair{m_nodes[node].value, j - at + 1};
        }
        return longest;
    }

    std::vector<Node> m_nodes; // the first is the root: no character
    std::vector<QString> m_values;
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
    // A name that long is no key's (sway would refuse it), and is not kept.
    if (parts.isEmpty() || parts.last().isEmpty() || parts.last().size() > 64)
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

bool isGlobMagic(char c)
{
    return c == '*' || c == '?' || c == '[' || c == '\\';
}

// The paths glob() would give for `pattern` (absolute), in its order, but
// found one folder at a time within `entries`: glob() lists all of
// /*/*/*/*/*/*/* before the first path comes back, whatever we would read
// of it. Each folder entry looked at and each path given spends one entry.
// Once they run out, what the pattern's last part matched so far; empty
// when nothing matches.
QStringList globbed(const QString &pattern, Budget &entries)
{
    const QByteArray encoded = QFile::encodeName(pattern);
    if (std::none_of(encoded.begin(), encoded.end(), isGlobMagic))
        return entries.spend(1) ? QStringList{pattern} : QStringList{};
    QList<QByteArray> parts = encoded.split('/');
    parts.removeAll(QByteArray());
    QList<QByteArray> found{QByteArray()}; // the folders matched so far, "" for the root
    for (qsizetype p = 0; p < parts.size() && !found.isEmpty(); ++p) {
        const QByteArray &part = parts.at(p);
        const bool last = p + 1 == parts.size();
        QList<QByteArray> next;
        if (std::none_of(part.begin(), part.end(), isGlobMagic)) {
            for (const QByteArray &folder : std::as_const(found))
                next << folder + '/' + part;
            found = std::move(next);
            continue;
        }
        for (const QByteArray &folder : std::as_const(found)) {
            const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(folder.isEmpty() ? "/" : folder.constData()),
                                                           ::closedir);
            if (!dir)
                continue;
            while (const dirent *entry = ::readdir(dir.get())) {
                if (!entries.spend(1))
                    break;
                const char *name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                    continue;
                // Only folders lead on (a link may be one).
                if (!last && entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                    continue;
                if (::fnmatch(part.constData(), name, FNM_PERIOD) == 0)
                    next << folder + '/' + name;
            }
            if (entries.exhausted())
                break;
        }
        if (entries.exhausted() && !last)
            return {};
        found = std::move(next);
    }
    // glob()'s order: whole paths in the locale's collation.
    std::sort(found.begin(), found.end(),
              [](const QByteArray &a, const QByteArray &b) { return std::strcoll(a.constData(), b.constData()) < 0; });
    QStringList paths;
    for (const QByteArray &path : std::as_const(found))
        paths << QFile::decodeName(path);
    return paths;
}

// What sway's wordexp() makes of an include line, without what wordexp()
// would run: words split at unquoted whitespace, `~` and `~user`, `$NAME`
// and `${NAME}` from sway's environment, globs (a pattern that matches
// nothing stays as written), relative to `folder`. Nothing more once
// `entries` run out.
QStringList includedPaths(const QString &line, const QString &folder, const EnvironmentLookup &environment,
                          Budget &entries)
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
        const QStringList matches = globbed(pattern, entries);
        if (entries.exhausted())
            return paths << matches;
        paths << (matches.isEmpty() ? QStringList{pattern} : matches);
    }
    return paths;
}

// The lines of a text, as views into it.
class Lines {
public:
    explicit Lines(QStringView text)
        : m_text(text)
    {
    }
    bool atEnd() const { return m_at > m_text.size(); }
    QStringView next()
    {
        qsizetype end = m_text.indexOf(u'\n', m_at);
        if (end < 0)
            end = m_text.size();
        const QStringView line = m_text.mid(m_at, end - m_at);
        m_at = end + 1;
        return line;
    }

private:
    QStringView m_text;
    qsizetype m_at = 0;
};

// What looking at a line, a command and each of its words costs besides
// the characters, counted in characters: a configuration of many short
// lines, or of many words, is bounded by the time it takes as one of few
// long lines is.
constexpr qint64 kLineWork = 16;
constexpr qint64 kCommandWork = 128;
constexpr qint64 kWordWork = 16;

class Reader {
public:
    Reader(const ConfigOrigin &origin, const ConfigLimits &limits)
        : m_origin(origin)
        , m_limits(limits)
        , m_work(limits.work)
        , m_entries(limits.entries)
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
        readText(QStringView(mainText).left(m_limits.fileBytes), mainFolder);
        m_result.variableBytes = m_variables.bytes();
        for (const ConfiguredKey &key : std::as_const(m_bindings))
            m_result.bindings.push_back(key);
        m_result.work = m_work.spent();
        m_result.entries = int(m_entries.spent());
        return std::move(m_result);
    }

private:
    // One file, as sway's read_config reads it; `folder` is where its
    // relative includes start.
    void readText(QStringView text, const QString &folder)
    {
        Lines lines(text);
        QStringList blocks; // innermost first
        while (!lines.atEnd() && !stopped()) {
            QString line = lines.next().toString();
            while (!lines.atEnd() && line.endsWith(u'\\') && !line.startsWith(u'#')) {
                line.chop(1);
                line += lines.next();
            }
            if (!m_work.spend(kLineWork + line.size()))
                return bound();
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith(u'#'))
                continue;
            bool brace = false;
            if (!line.endsWith(u'{') && !line.endsWith(u'}')) {
                Lines ahead = lines;
                while (!ahead.atEnd()) {
                    const QStringView next = ahead.next().trimmed();
                    if (next.isEmpty())
                        continue;
                    if (next == QLatin1String("{")) {
                        brace = true;
                        lines = ahead;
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

    // Whether a bound on the work stopped the reading: nothing more is read.
    bool stopped() const { return m_work.exhausted() || m_entries.exhausted(); }

    // sway's config_command, for the commands that decide bindings.
    void command(const QString &expanded, QStringList &blocks, const QString &folder)
    {
        noteLine(expanded.size());
        if (!m_work.spend(kCommandWork + std::min(expanded.size(), m_limits.lineBytes)))
            return bound();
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
            const std::optional<QString> name = m_variables.expand(argv.first(), m_limits.lineBytes, m_work);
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
        const std::optional<QString> replaced = m_variables.expand(argv.join(u' '), m_limits.lineBytes, m_work);
        if (!replaced)
            return bound();
        noteLine(replaced->size());
        if (!m_work.spend(replaced->size()))
            return bound();
        argv = splitArgs(*replaced);
        if (argv.isEmpty())
            return;
        if (!m_work.spend(argv.size() * kWordWork))
            return bound();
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
        if (!m_variables.set(argv.at(1), argv.mid(2).join(u' '), m_limits.variableBytes, m_work))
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
        const QString index = QString::number(key->modifiers) + (key->byCode ? u'c' : u's') + key->key;
        if (unbind) {
            m_bindings.remove(index);
            return;
        }
        if (m_bindings.contains(index))
            return;
        if (m_bindings.size() >= m_limits.bindings)
            return bound();
        m_bindings.insert(index, *key);
    }

    void include(const QString &line, const QString &folder)
    {
        const QStringList paths = includedPaths(line, folder, m_origin.environment, m_entries);
        if (m_entries.exhausted())
            bound();
        for (const QString &path : paths) {
            if (stopped())
                return;
            const QString canonical = QFileInfo(path).canonicalFilePath();
            if (canonical.isEmpty() || m_chain.contains(canonical))
                continue;
            if (m_chain.size() >= m_limits.files || m_bytes >= m_limits.totalBytes)
                return bound();
            SmallFile file = readSmallFile(canonical, std::min(m_limits.fileBytes, m_limits.totalBytes - m_bytes),
                                           FollowLinks::Yes);
            if (file.status != SmallFile::Status::Read) {
                if (QFileInfo(canonical).isFile())
                    bound(); // too large to read whole
                continue;
            }
            m_chain << canonical;
            m_result.files << canonical;
            m_bytes += file.bytes.size();
            const QString text = QString::fromUtf8(std::exchange(file.bytes, {}));
            readText(text, QFileInfo(canonical).absolutePath());
        }
    }

    const ConfigOrigin &m_origin;
    const ConfigLimits &m_limits;
    ConfigReading m_result;
    Variables m_variables;
    QHash<QString, ConfiguredKey> m_bindings; // by modifiers, kind and key
    QStringList m_chain; // every file read, by its real path
    qint64 m_bytes = 0;
    Budget m_work;
    Budget m_entries;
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
