// FileChooser: the desktop's file chooser, run as a child process (Debian's
// `zenity --file-selection`) without a shell: every argument reaches it as
// it is. The caller waits until the user closes it. Without a display
// (neither DISPLAY nor WAYLAND_DISPLAY), or when the program cannot be run
// or fails, nothing is chosen. Being another process, it leaves this
// process's current folder alone.
//
// Thread safety: Run may be called from any thread; SetFileChooserProgram
// is not synchronised with a Run in flight (set it before).
#pragma once

#include <string>
#include <vector>

namespace FileChooser {

struct Filter {
    std::string description;
    // Shell-style patterns such as "*.json".
    std::vector<std::string> patterns;
};

struct Request {
    bool save = false;
    std::string title;
    // Offered in order; the first is selected.
    std::vector<Filter> filters;
};

struct Answer {
    bool chosen = false;
    // The path as the chooser printed it; empty when nothing was chosen.
    std::string path;
};

// The program's arguments for `request` (without the program's name).
std::vector<std::string> Arguments(const Request& request);

// Shows the chooser and waits for the user.
Answer Run(const Request& request);

// The program run in place of "zenity" (found on PATH like it); empty
// restores it. Tests script the user's answer this way.
void SetProgram(const std::string& program);

} // namespace FileChooser
