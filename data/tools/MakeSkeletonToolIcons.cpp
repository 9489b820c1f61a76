// Writes the radial-menu icons of the skeleton tracing tool, drawn as
// InitialsIcon.h says: "new.pvr" (back to drawing), "erase.pvr",
// "show.pvr", "hide.pvr", "checkMark.pvr" (finish the segment),
// "next_icon.pvr" and "previous_icon.pvr" (channel steps), and "blank.pvr",
// a fully transparent icon of the same size for an empty button.
//
// The files are the same on every run and are committed.
//
// Usage: make_skeleton_tool_icons <texture folder>
#include "InitialsIcon.h"

namespace {

using InitialsIcon::Icon;

constexpr Icon kIcons[] = {
    {"new.pvr", "+", 60, 150, 70},       {"erase.pvr", "X", 190, 60, 60},   {"show.pvr", "Sh", 60, 130, 200},
    {"hide.pvr", "Hd", 110, 110, 130},   {"checkMark.pvr", "Ok", 50, 160, 90},
    {"next_icon.pvr", ">", 200, 140, 40}, {"previous_icon.pvr", "<", 200, 140, 40},
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<TextureTool::FolderTexture> textures;
    for (const Icon& icon : kIcons)
        textures.push_back({icon.file, InitialsIcon::kSize, [&icon] { return InitialsIcon::MakeTexels(icon); }});
    textures.push_back({"blank.pvr", InitialsIcon::kSize, [] {
                            return std::vector<uint8_t>(InitialsIcon::kSize * InitialsIcon::kSize * 4, 0);
                        }});
    return TextureTool::FolderToolMain(argc, argv, textures);
}
