// The menus the GUI benches lay out and draw: a body of rows, each a panel
// holding a row of coloured cells and a few labels, made as layout text so
// that the GUI loader builds it with the shipped programs and fonts.
//
// Header-only, for a bench's main thread.
#pragma once

#include "gui/GUIElement.h"

#include <string>

namespace LumivoxBench {

struct GridMenu {
    int rows = 20;
    int cellsPerRow = 20;
    int labelsPerRow = 4;
    // Percent of the body's height: where row r begins (r x rowStep) and
    // how tall it is.
    int rowStep = 5;
    const char* rowHeight = "4.5";
    // The widget class of the cells ("Static", "Button").
    const char* cellClass = "Static";
    const char* cellAttributes = "";
};

inline std::string GridMenuLayout(const GridMenu& menu)
{
    std::string text = "<layout><body name=\"menu\">";
    for (int row = 0; row < menu.rows; ++row) {
        const std::string r = std::to_string(row);
        text += "<element name=\"row" + r + "\" class=\"Static\"><proxy shader=\"Sprite\" color=\"40,44,52,255\"/>"
                "<position left.rel=\"2\" right.rel=\"2\" top.rel=\"" + std::to_string(row * menu.rowStep) +
                "\" height.rel=\"" + menu.rowHeight + "\"/>";
        for (int cell = 0; cell < menu.cellsPerRow; ++cell) {
            text += "<element name=\"cell" + r + "_" + std::to_string(cell) + "\" class=\"" + menu.cellClass + "\" " +
                    menu.cellAttributes + " actor=\"HighlightGrowButton\"><proxy shader=\"Sprite\" color=\"" +
                    std::to_string(60 + cell * 9) + ",120,200,255\"/><position left.rel=\"" +
                    std::to_string(cell * 5) + "\" width.rel=\"4\" top.pt=\"2\" bottom.pt=\"2\"/></element>";
        }
        for (int label = 0; label < menu.labelsPerRow; ++label) {
            text += "<element name=\"label" + r + "_" + std::to_string(label) +
                    "\" class=\"Label\" font=\"Small\" align0=\"LEFT\" align1=\"VCENTER\" text=\"Item " +
                    std::to_string(row * menu.labelsPerRow + label) + "\"><position left.rel=\"" +
                    std::to_string(label * 25) + "\" cbottom.rel=\"50\" width.abs=\"0\" height.abs=\"0\"/></element>";
        }
        text += "</element>";
    }
    return text + "</body></layout>";
}

inline int CountElements(GUIElement& element)
{
    int count = 1;
    for (size_t i = 0; i < element.GetChildCount(); ++i)
        count += CountElements(*element.GetChild(i));
    return count;
}

} // namespace LumivoxBench
