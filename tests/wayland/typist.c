// SPDX-License-Identifier: MIT
// The tests' typist on Wayland: a virtual keyboard with the US layout that
// sends real key codes, so that the compositor's key-code bindings and the
// applications see what a physical keyboard would give them. KWin offers no
// virtual keyboard: there the keys go through its fake-input protocol (the
// compositor's own keymap), paced, since KWin loses key events that arrive
// back to back.
// Reads commands from stdin, one per line:
//   down CODE / up CODE   press or release an evdev key code (Tab 15, Control_L 29)
//   tap CODE              press and release
//   wait MS               pause
//   sync                  wait until the compositor has everything, print "ok"
// Modifier state follows the keys, as on a real keyboard.
#define _GNU_SOURCE
#include "kde-fake-input-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

static struct wl_seat *seat;
static struct zwp_virtual_keyboard_manager_v1 *manager;
static struct org_kde_kwin_fake_input *fake_input;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    (void)data;
    if (strcmp(interface, wl_seat_interface.name) == 0 && !seat)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
    else if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static uint32_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Reads the commands and hands each key event to `send_key`.
typedef void (*send_key_fn)(struct wl_display *display, uint32_t code, int down);

static int read_commands(struct wl_display *display, send_key_fn send_key)
{
    char line[256];
    setvbuf(stdout, NULL, _IOLBF, 0);
    while (fgets(line, sizeof line, stdin)) {
        char verb[16];
        long value = 0;
        if (sscanf(line, "%15s %ld", verb, &value) < 1)
            continue;
        if (strcmp(verb, "down") == 0 || strcmp(verb, "up") == 0 || strcmp(verb, "tap") == 0) {
            const int taps = strcmp(verb, "tap") == 0 ? 2 : 1;
            for (int i = 0; i < taps; ++i)
                send_key(display, (uint32_t)value, strcmp(verb, "up") != 0 && i == 0);
        } else if (strcmp(verb, "wait") == 0) {
            usleep((useconds_t)value * 1000);
        } else if (strcmp(verb, "sync") == 0) {
            wl_display_roundtrip(display);
            printf("ok\n");
        }
    }
    wl_display_roundtrip(display);
    return 0;
}

// KWin: one key event at a time, at least this far apart.
#define FAKE_INPUT_PACE_MS 30

static void fake_input_key(struct wl_display *display, uint32_t code, int down)
{
    static uint32_t last;
    const uint32_t since = now_ms() - last;
    if (since < FAKE_INPUT_PACE_MS)
        usleep((FAKE_INPUT_PACE_MS - since) * 1000);
    org_kde_kwin_fake_input_keyboard_key(fake_input, code, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    wl_display_flush(display);
    last = now_ms();
}

static struct zwp_virtual_keyboard_v1 *keyboard;
static struct xkb_state *state;

static void virtual_keyboard_key(struct wl_display *display, uint32_t code, int down)
{
    zwp_virtual_keyboard_v1_key(keyboard, now_ms(), code, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    xkb_state_update_key(state, (xkb_keycode_t)code + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    zwp_virtual_keyboard_v1_modifiers(keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
    wl_display_flush(display);
}

int main(void)
{
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "typist: no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!manager && fake_input) {
        org_kde_kwin_fake_input_authenticate(fake_input, "Vexlo tests", "types the tests' keys");
        wl_display_roundtrip(display);
        return read_commands(display, fake_input_key);
    }
    if (!seat || !manager) {
        fprintf(stderr, "typist: the compositor offers no virtual keyboard\n");
        return 1;
    }
    keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);

    struct xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    struct xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    struct xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    state = xkb_state_new(keymap);
    char *text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    size_t size = strlen(text) + 1;
    int fd = memfd_create("typist-keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != (ssize_t)size) {
        fprintf(stderr, "typist: cannot hand over the keymap\n");
        return 1;
    }
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
    wl_display_roundtrip(display);
    return read_commands(display, virtual_keyboard_key);
}
