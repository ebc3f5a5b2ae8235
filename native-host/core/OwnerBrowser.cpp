// SPDX-License-Identifier: MIT
#include "OwnerBrowser.h"

namespace vexlo {

OwnerBrowser &OwnerBrowser::shared()
{
    static OwnerBrowser owner;
    return owner;
}

} // namespace vexlo
