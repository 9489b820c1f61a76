#include "lumivox/BuildInfo.h"

extern "C" int GetBuildNumber()
{
    // The exported number reads nothing: hosts take the build from
    // buildInfo.txt through the application.
    return -1;
}
