// layer_check: reports every include that crosses the layers of src/, every
// use of OpenGL outside the rendering libraries (in src/ and, with --apps,
// in the host programs) and every link cycle between the libraries. Exit
// status 0 when the layers hold, 1 on violations, 2 when the manifest cannot
// be read.
#include "layers/LayerCheck.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    const char* manifestFile = nullptr;
    const char* srcDir = nullptr;
    const char* appsDir = nullptr;
    bool known = argc % 2 == 1;
    for (int i = 1; known && i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--manifest") == 0)
            manifestFile = argv[i + 1];
        else if (std::strcmp(argv[i], "--src") == 0)
            srcDir = argv[i + 1];
        else if (std::strcmp(argv[i], "--apps") == 0)
            appsDir = argv[i + 1];
        else
            known = false;
    }
    if (!known || !manifestFile || !srcDir) {
        std::fprintf(stderr, "usage: %s --manifest <layers.txt> --src <src folder> [--apps <apps folder>]\n",
                     argv[0]);
        return 2;
    }
    LayerCheck::Manifest manifest;
    std::string error;
    if (!LayerCheck::ReadManifest(manifestFile, manifest, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    std::vector<std::string> violations = LayerCheck::CheckLayers(manifest, srcDir);
    if (appsDir) {
        const std::vector<std::string> apps = LayerCheck::CheckOpenGLUse(appsDir, {});
        violations.insert(violations.end(), apps.begin(), apps.end());
    }
    for (const std::string& violation : violations)
        std::printf("%s\n", violation.c_str());
    if (!violations.empty()) {
        std::printf("%zu layer violation(s) in %s\n", violations.size(), srcDir);
        return 1;
    }
    std::printf("%zu libraries of %s keep their layers\n", manifest.libraries.size(), srcDir);
    return 0;
}
