// SPDX-License-Identifier: MIT
#pragma once

#include "platform/DesktopSession.h"
#include "platform/KeyboardHook.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>
#include <sys/types.h>

namespace vexlo::sway {

// Reading the user's sway configuration the way sway reads it, to learn
// which key combinations the user binds in the default mode: those are left
// to the user. sway tells its main file over IPC but not the files that file
// includes (Debian's default includes /etc/sway/config.d/*, and many people
// keep their bindings in included files), so those are read from disk.

// Where sway found its main file, and what it expands include paths with.
struct ConfigOrigin {
    QString mainPath;              // relative includes start from its folder; empty: unknown
    EnvironmentLookup environment; // sway's environment, for ~ and $NAME in include paths
};

// Bounds on what a configuration may make us read, hold and do. sway reads
// any size; we read what a person writes, and a file made to exhaust us
// stops being read at a bound instead. The reading runs where the keys are
// grabbed, so the work is bounded too, not only the bytes.
struct ConfigLimits {
    int files = 64;                      // the main file and every included one
    qint64 fileBytes = 1 << 20;          // one file
    qint64 totalBytes = 4 << 20;         // all files together
    qsizetype lineBytes = 64 << 10;      // one line once its variables are expanded
    qsizetype variableBytes = 1 << 20;   // every variable's name and value together, in characters
    int blockDepth = 32;                 // `mode "x" {` inside `bindsym {` ...
    qint64 work = 1 << 20;               // characters looked at: every line as read and once
                                         // expanded, and every step taken to find a variable's
                                         // name (a few thousand lines)
    int entries = 4096;                  // folder entries include globs look at, and paths includes name
    int bindings = 4096;                 // distinct bindings of the default mode
};

// A binding of the default mode as the configuration writes it.
struct ConfiguredKey {
    std::uint64_t modifiers = 0;
    bool byCode = false;
    QString key; // a key code in decimal, or a keysym name in lower case
};

struct ConfigReading {
    std::vector<ConfiguredKey> bindings;
    QStringList files;                 // read, main file first (its path when known)
    qsizetype longestLine = 0;         // the longest line after expansion
    qsizetype variableBytes = 0;       // held for variables at the end
    qint64 work = 0;                   // spent of ConfigLimits::work
    int entries = 0;                   // spent of ConfigLimits::entries
    bool bounded = false;              // a bound stopped some of it
};

// Reads `mainText` (the main file, as sway's get_config gives it) and every
// file it includes, as sway does: lines continued with a backslash, blocks
// (`bindsym {`, `mode "resize" {`, a brace on the next line), `$variables`
// set and expanded in one pass (the longest name first, inserted text never
// expanded again), `include` with globs, `~`, `$NAME` and paths relative to
// the including file, each file at most once. Include paths with a command
// substitution in them are skipped: sway would run the command; we do not.
// Past any of `limits` it stops, with the reading marked bounded.
ConfigReading readConfig(const QString &mainText, const ConfigOrigin &origin, const ConfigLimits &limits = {});

// The combinations among `wanted` that the configuration binds in its
// default mode (bindsym or bindcode, modifiers in any order and spelling).
std::vector<KeyCombination> configuredBindings(const ConfigReading &config, const std::vector<KeyCombination> &wanted);

// A combination as a person reads it on the US layout: "Ctrl+Shift+Tab".
QString keyText(const KeyCombination &combination);
// The sentence for the setup window about a combination the user's own
// configuration binds.
QString takenText(const KeyCombination &combination);

// Where the sway process `pid` read its main file: the path its command line
// names (-c, --config), else the first of the places sway looks that exists,
// with sway's own environment. Unknown when its /proc entry cannot be read.
ConfigOrigin configOrigin(pid_t pid);

} // namespace vexlo::sway
