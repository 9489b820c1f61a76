// TransferFunctionPresets: named presets of a transfer function (complete
// lists of colour and opacity anchors) in their JSON file form. The top
// level is an object with one member per preset, named after it; a preset
// has "colors" (elements with "step" and a three-number "color") and
// "opacity" (elements with "step" and "value"), each in the transfer
// function's stored order.
//
// Reading is tolerant, since the user's file may have been edited by hand:
// a file that cannot be opened or parsed, or whose top level is not an
// object, gives an empty table; a number may also be written as a string
// ("0.5"); an anchor whose values are missing, not numeric, not finite or
// too few (a "color" of fewer than three numbers) is skipped, and values
// are clamped to 0..1. Presets are kept as read, so saving one preset
// writes every other one unchanged (comments included).
//
// Writing: tab indentation with the styled writer's right margin of 74,
// members in ascending byte order and a final newline; every anchor value
// is the single-precision value widened to double and printed with 17
// significant digits, integral values without a fraction (1, not 1.0).
//
// Ownership: a plain value. Thread safety: none needed; each editor has
// its own table.
#pragma once

#include "volumerender/TransferFunction.h"

#include "foundation/IFile.h"
#include "foundation/Location.h"

#include <memory>
#include <string>
#include <vector>

namespace Json {
class Value;
}

class TransferFunctionPresets {
public:
    struct Preset {
        std::vector<TransferFunction::ColorAnchor> colors;
        std::vector<TransferFunction::OpacityAnchor> opacity;
    };

    // No presets.
    TransferFunctionPresets();
    TransferFunctionPresets(const TransferFunctionPresets& other);
    TransferFunctionPresets& operator=(const TransferFunctionPresets& other);
    ~TransferFunctionPresets();

    // The table of a file; empty (not reported: the preset page then shows
    // no buttons) when the file cannot be read or is not a table.
    static TransferFunctionPresets ReadFile(const SB::Path& path, SB::Location::Type location);
    static TransferFunctionPresets FromText(const std::string& text);

    // In ascending byte order.
    std::vector<std::string> GetNames() const;
    size_t GetCount() const;
    // The anchors of preset `name`; both lists empty when there is none.
    Preset Get(const std::string& name) const;
    // Adds the preset or replaces the one of that name.
    void Set(const std::string& name, const Preset& preset);

    std::string ToText() const;
    // Replaces the file safely (".tmp", ".bak"); false, logged, on failure.
    bool Save(const SB::Path& path) const;

private:
    std::unique_ptr<Json::Value> m_table;
};
