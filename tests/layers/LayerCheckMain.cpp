// layer_check: reports every include that crosses the layers of src/ and
// every link cycle between its libraries. Exit status 0 when the layers hold,
// 1 on violations, 2 when the manifest cannot be read.
#include "layers/LayerCheck.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    const char* manifestFile = nullptr;
    const char* srcDir = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--manifest") == 0)
            manifestFile = argv[i + 1];
        else if (std::strcmp(argv[i], "--src") == 0)
            srcDir = argv[i + 1];
    }
    if (!manifestFile || !srcDir || argc != 5) {
        std::fprintf(stderr, "usage: %s --manifest <layers.txt> --src <src folder>\n", argv[0]);
        return 2;
    }
    LayerCheck::Manifest manifest;
    std::string error;
    if (!LayerCheck::ReadManifest(manifestFile, manifest, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const std::vector<std::string> violations = LayerCheck::CheckLayers(manifest, srcDir);
    for (const std::string& violation : violations)
        std::printf("%s\n", violation.c_str());
    if (!violations.empty()) {
        std::printf("%zu layer violation(s) in %s\n", violations.size(), srcDir);
        return 1;
    }
    std::printf("%zu libraries of %s keep their layers\n", manifest.libraries.size(), srcDir);
    return 0;
}
