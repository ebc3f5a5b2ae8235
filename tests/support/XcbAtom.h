// SPDX-License-Identifier: MIT
#pragma once

// The atom of `name` on `c`, interned if new; XCB_ATOM_NONE when the server
// does not answer. For the small X clients the tests run.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace vexlo::test {

inline xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return result;
}

} // namespace vexlo::test
