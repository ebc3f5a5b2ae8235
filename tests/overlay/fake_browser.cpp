// SPDX-License-Identifier: MIT
// fake_browser X Y WIDTH HEIGHT: one plain X window filled with pure blue at
// the given place, standing in for a browser's window. Tests copy this
// program to a path the identity table maps to a browser. Prints the window
// id once it has asked for the window to be mapped, then a line
// "press BUTTON X Y" for every pointer button pressed in it, and lives until
// killed.
#include <xcb/xcb.h>
#include "platform/x11/XcbReply.h"
#include <xcb/xcb_icccm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using vexlo::internAtom;

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: fake_browser X Y WIDTH HEIGHT\n");
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {0x0000ff, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY
                                              | XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    const uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, internAtom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    const char wmClass[] = "opera\0Opera";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                        wmClass);
    xcb_size_hints_t hints{};
    xcb_icccm_size_hints_set_position(&hints, 1, x, y);
    xcb_icccm_size_hints_set_size(&hints, 1, width, height);
    xcb_icccm_set_wm_normal_hints(c, window, &hints);
    xcb_map_window(c, window);
    xcb_flush(c);
    std::printf("%u\n", window);
    std::fflush(stdout);

    while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
        if ((event->response_type & 0x7F) == XCB_BUTTON_PRESS) {
            const auto *press = reinterpret_cast<xcb_button_press_event_t *>(event);
            std::printf("press %u %d %d\n", unsigned(press->detail), int(press->root_x), int(press->root_y));
            std::fflush(stdout);
        }
        std::free(event);
    }
    return 0;
}
