// SPDX-License-Identifier: MIT
// A window that prints every key event it receives, one line each:
//   window <id>                  once it is mapped
//   press <keycode> <state>      KeyPress
//   release <keycode> <state>    KeyRelease
// Started from a copy named like a browser's executable, the identity rules
// take it for that browser.
#include <xcb/xcb.h>
#include "platform/x11/XcbReply.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using vexlo::internAtom;

// Creates one window, sets its title, class and, unless told otherwise, process id, and then turns
// map and key events into lines until the connection ends. The properties are set before the
// window is mapped, so they can be read as soon as it appears. Without a display it exits with 1.
int main(int argc, char **argv)
{
    const bool withPid = !(argc > 1 && std::strcmp(argv[1], "--no-pid") == 0);
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // The values follow the order of the mask bits, back pixel before event mask, as the protocol
    // demands. The structure mask brings the map event behind the "window" line.
    const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE
                                                             | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const char title[] = "key recorder";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1, title);
    const char wmClass[] = "recorder\0Recorder";
    // WM_CLASS holds two NUL-terminated strings, so the final NUL is counted here: 8 + 1 + 8 + 1 =
    // 18 bytes. The title above leaves its NUL out.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
    if (withPid) {
        const std::uint32_t pid = std::uint32_t(getpid());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, internAtom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    }
    xcb_map_window(c, window);
    xcb_flush(c);

    // Into a pipe, stdout would be block-buffered and a reader would wait for lines already
    // printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
        // The top bit marks events sent by another client; masking it off lets them match the same
        // cases.
        switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY:
            std::printf("window %u\n", window);
            break;
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            const auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
            std::printf("%s %u %u\n", (event->response_type & 0x7f) == XCB_KEY_PRESS ? "press" : "release", key->detail,
                        key->state);
            break;
        }
        default:
            break;
        }
        std::free(event);
    }
    return 0;
}
