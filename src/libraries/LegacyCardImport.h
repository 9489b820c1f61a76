// The one-time import of the cards an older release kept in a SQLite
// database: "localdb.sqlite" with the cards' pictures in the folder "media"
// beside it, both in the local application-data location. Every card of the
// database becomes a CardRecord (pose, placement, render settings, frame,
// title, description, the picture as Base64 and a quarter-size thumbnail)
// stored through the given card manager under its project and its old
// identifier, so that the manager that holds the store open keeps it.
//
// The database and "media" are deleted only when every table was read
// whole and every card that has a picture was stored; otherwise both stay
// (logged) and the next start tries again, storing the same cards under the
// same keys. A card whose picture is missing, or whose picture name leaves
// "media", is not imported; a picture that does not decode as PNG or JPEG
// is kept whole and the card gets no thumbnail.
//
// Render settings of an imported card, as compact JSON:
//   {"ActiveRenderer": R, "Renders": {R: {"EnabledOptions": [...],
//    "Sliders": {"u_<name>": value, ..., "u_intensity_rgb": "r g b"}}}}
// with R "MultipurposeShader", "Surface" or "Cinematic" for the letters
// "m", "s" and "c" (anything else is the first).
//
// Thread safety: runs on the thread that owns the card manager, once, while
// nothing else touches the two files.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class CardManager;

struct LegacyCardImportSummary {
    // "localdb.sqlite" was there.
    bool found = false;
    // Cards stored in the card store.
    size_t imported = 0;
    // Cards left out because their picture could not be read.
    size_t withoutPicture = 0;
    // Every table read whole and every card with a picture stored: the
    // database and "media" were deleted.
    bool complete = false;
};

// Does nothing (found false) without "localdb.sqlite".
LegacyCardImportSummary ImportLegacyCards(CardManager& cards);

// The render settings of an attachment: its renderer letter, its option text
// (split at every comma, the piece before the first dropped) and its sliders
// (name and value, in row order).
std::string LegacyRenderSettings(const std::string& rendererLetter, const std::string& options,
                                 const std::vector<std::pair<std::string, float>>& sliders);
