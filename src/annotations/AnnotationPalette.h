// The annotation colour palette: the global 231-colour palette of the
// foundation (foundation/Palette.h), under the name annotations have always
// used for its size.
#pragma once

#include "foundation/Palette.h"

namespace Annotations {

using SB::kPaletteSize;

} // namespace Annotations
