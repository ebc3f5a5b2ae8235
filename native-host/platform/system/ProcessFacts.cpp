// SPDX-License-Identifier: MIT
#include "ProcessFacts.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vexlo {

// Keeps a copy of the command line made at construction and asks the system anew for everything
// else, so the parent id changes once the parent has exited.
LinuxProcessFacts::LinuxProcessFacts(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i)
        m_arguments << QString::fromLocal8Bit(argv[i]);
}

pid_t LinuxProcessFacts::pid() const { return ::getpid(); }
pid_t LinuxProcessFacts::parentPid() const { return ::getppid(); }

std::optional<unsigned> LinuxProcessFacts::stdinFileType() const
{
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0)
        return std::nullopt;
    // The mask drops the permission bits: mode 0100644 gives 0100000, which is S_IFREG.
    return static_cast<unsigned>(st.st_mode & S_IFMT);
}

bool LinuxProcessFacts::stdinIsTerminal() const { return ::isatty(STDIN_FILENO) != 0; }

} // namespace vexlo
