#include "render/GL.h"

namespace SB {

bool GLFunctionsLoaded()
{
    return true;
}

} // namespace SB
