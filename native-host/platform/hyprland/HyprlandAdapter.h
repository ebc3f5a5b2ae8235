// SPDX-License-Identifier: MIT
#pragma once

#include "platform/CompositorAdapter.h"

namespace vexlo {

extern const CompositorAdapter hyprlandAdapter;

} // namespace vexlo
