// LayerCheck: keeps the subsystems of src/ in their layers. Each folder
// directly under src/ is built by a library target; a file may include, by a
// quoted "folder/..." path, only headers of its own library or of libraries
// its target links, directly or through others, and the links between the
// libraries form no cycle. The targets, their folders and their links come
// from a manifest that the build writes when it is configured:
//
//   # comment
//   library <target> <folder directly below src/>...
//   link <target> <target it links directly>
//
// OpenGL stays inside the rendering libraries (the folders of kGLFolders):
// no other file includes a GL header (render/GL.h, <GL/...>, <EGL/...>,
// <epoxy/...>, glad) or calls a gl* function in its code (comments and
// string literals do not count). The host programs under apps/ are held to
// the same rule.
//
// Plain functions over values; safe on any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace LayerCheck {

struct Library {
    std::string target;
    std::vector<std::string> folders; // folders directly below src/ whose files it builds
    std::vector<std::string> links; // direct links to other libraries of the manifest
};

struct Manifest {
    std::vector<Library> libraries;
};

// Parses a manifest's text. A malformed line, a target named twice or a link
// to a target the manifest does not list makes it false, with `error` naming
// the line; `source` names the text in that message.
bool ParseManifest(const std::string& text, const std::string& source, Manifest& manifest, std::string& error);
bool ReadManifest(const std::filesystem::path& file, Manifest& manifest, std::string& error);

// The folders directly below src/ whose files may use OpenGL.
extern const std::vector<std::string> kGLFolders;

// Every violation under srcDir, one message each, in a stable order:
//   "src/a/File.h:12: includes b/Other.h but lumivox_a does not link lumivox_b"
//   "src/c: holds source files but no library target builds it"
//   the OpenGL uses of CheckOpenGLUse(srcDir, kGLFolders)
//   "link cycle: lumivox_a -> lumivox_b -> lumivox_a"
// File names are given relative to srcDir's parent. Empty when the layers hold.
std::vector<std::string> CheckLayers(const Manifest& manifest, const std::filesystem::path& srcDir);

// Every use of OpenGL in the source files under `dir`, at any depth, except
// those in the folders directly below it named in `allowedFolders`; one
// message per include or call, in file and line order:
//   "src/a/File.cpp:7: calls glClear outside the rendering libraries"
//   "apps/b/Tool.cpp:3: includes render/GL.h outside the rendering libraries"
// File names are given relative to dir's parent.
std::vector<std::string> CheckOpenGLUse(const std::filesystem::path& dir,
                                        const std::vector<std::string>& allowedFolders);

} // namespace LayerCheck
