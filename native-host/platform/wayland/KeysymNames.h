// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

#include <cstdint>

namespace vexlo {

// The keysym names an X key code gives on the US layout, plain and shifted,
// in lower case: what a compositor's configuration names that key by when
// it binds by symbol ("tab", "iso_left_tab", "c").
QStringList usKeysymNames(std::uint8_t xKeycode);

} // namespace vexlo
