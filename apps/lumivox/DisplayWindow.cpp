#include "DisplayWindow.h"

namespace LumivoxCli {

void OverrideWindows(DataWindows& windows, const std::vector<WindowOption>& given)
{
    for (const WindowOption& window : given)
        for (int c = 0; c < 4; ++c)
            if (window.channel < 0 || window.channel == c) {
                windows.low[c] = window.low;
                windows.high[c] = window.high;
            }
}

} // namespace LumivoxCli
