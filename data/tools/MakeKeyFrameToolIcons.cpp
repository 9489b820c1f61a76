// Writes the radial-menu icon of the key-frame tool that copies the previous
// key frame into a new one, "captureButton.pvr", drawn as InitialsIcon.h
// says.
//
// The file is the same on every run and is committed.
//
// Usage: make_key_frame_tool_icons <texture folder>
#include "InitialsIcon.h"

namespace {

using InitialsIcon::Icon;

constexpr Icon kIcons[] = {
    {"captureButton.pvr", "Kf", 200, 60, 60},
};

} // namespace

int main(int argc, char** argv)
{
    return InitialsIcon::FolderToolMain(argc, argv, kIcons);
}
