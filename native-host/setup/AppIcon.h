// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QImage>

namespace vexlo {

// The application's icon, drawn from the same shapes as vexlo.svg: a blue
// rounded square with three tab cards, the middle one chosen.
QImage appIconImage(int size);
QIcon appIcon();

} // namespace vexlo
