#include "DisplayWindow.h"

#include <utility>

namespace LumivoxCli {

void OverrideWindows(DataWindows& windows, const std::vector<WindowOption>& given, double scale, double offset)
{
    for (const WindowOption& window : given) {
        // A negative scale turns the order of the values round; the window
        // still shows the lower stored value black.
        double low = (window.low - offset) / scale;
        double high = (window.high - offset) / scale;
        if (low > high)
            std::swap(low, high);
        for (int c = 0; c < 4; ++c)
            if (window.channel < 0 || window.channel == c) {
                windows.low[c] = low;
                windows.high[c] = high;
            }
    }
}

} // namespace LumivoxCli
