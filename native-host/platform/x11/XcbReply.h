// SPDX-License-Identifier: MIT
#pragma once

// Small helpers for talking xcb directly: replies are malloc'ed by xcb and
// freed by their owner.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vexlo {

template <typename T>
struct FreeDeleter {
    void operator()(T *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// The atom of `name`, interned if new; XCB_ATOM_NONE when the server does not answer.
inline xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace vexlo
