#include "lumivox/BuildInfo.h"

extern "C" int GetBuildNumber()
{
    return 1;
}
