// SPDX-License-Identifier: MIT
// The cheapest possible native host: reads each frame's bytes and looks at
// nothing but a ping, which it answers. The channel benchmark sets vexlo
// beside it.
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

bool readAll(int fd, char *data, size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace

int main()
{
    std::vector<char> body;
    for (;;) {
        uint32_t length = 0;
        if (!readAll(0, reinterpret_cast<char *>(&length), sizeof length))
            return 0;
        body.resize(length);
        if (!readAll(0, body.data(), length))
            return 0;
        const std::string_view text(body.data(), body.size());
        if (length < 64 && text.find("\"ping\"") != std::string_view::npos) {
            const char pong[] = R"({"action":"pong"})";
            const uint32_t size = sizeof pong - 1;
            if (::write(1, &size, sizeof size) != sizeof size || ::write(1, pong, size) != ssize_t(size))
                return 1;
        }
    }
}
