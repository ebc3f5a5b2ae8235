// SPDX-License-Identifier: MIT
#include "KeysymNames.h"

#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace vexlo {

// Looks the key up in a US keymap that libxkbcommon compiles on the first call and that is kept
// for later ones. The list is empty when that keymap could not be made, and a failure is kept just
// the same.
QStringList usKeysymNames(std::uint8_t xKeycode)
{
    struct Keymap {
        xkb_context *context = nullptr;
        xkb_keymap *keymap = nullptr;
        ~Keymap()
        {
            xkb_keymap_unref(keymap);
            xkb_context_unref(context);
        }
    };
    static const std::unique_ptr<Keymap> us = [] {
        auto map = std::make_unique<Keymap>();
        map->context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        if (map->context)
            map->keymap = xkb_keymap_new_from_names(map->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        return map;
    }();
    QStringList result;
    if (!us->keymap)
        return result;
    // Level 0 is the plain key, level 1 the shifted one. Key code 38 gives "a" and "A", so after
    // lowering the result holds "a" twice.
    for (xkb_level_index_t level = 0; level < 2; ++level) {
        const xkb_keysym_t *syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(us->keymap, xKeycode, 0, level, &syms);
        for (int i = 0; i < count; ++i) {
            char name[64];
            if (xkb_keysym_get_name(syms[i], name, sizeof name) > 0)
                result << QString::fromLatin1(name).toLower();
        }
    }
    return result;
}

} // namespace vexlo
