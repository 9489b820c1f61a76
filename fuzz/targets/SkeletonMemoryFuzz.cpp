// Skeleton files read into a running project's memory: MouseLight JSON
// neurons dropped on the window, and folders of voltage series.
//
// The first byte selects the reader: 0 reads the rest as a MouseLight file;
// 1 reads it as voltage files, each "<file name>\n<lines>", separated by
// NUL bytes, in a folder of their own.
#include "FuzzTarget.h"

#include "skeletons/SWCManager.h"

#include "foundation/ConfigManager.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

void ReadVoltageFolder(std::string_view input)
{
    const std::filesystem::path folder = LumivoxFuzz::RunFolder() / "voltages";
    std::filesystem::create_directories(folder);
    while (!input.empty()) {
        const size_t end = std::min(input.find('\0'), input.size());
        const std::string_view file = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        const size_t nameEnd = std::min(file.find('\n'), file.size());
        const std::string name(file.substr(0, nameEnd));
        // Only plain names: the files stay in the folder.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            continue;
        const std::string_view lines = file.substr(std::min(nameEnd + 1, file.size()));
        LumivoxFuzz::WriteFile(folder / name, reinterpret_cast<const uint8_t*>(lines.data()), lines.size());
    }
    ConfigManager::SetStringVariable("voltageFolder", folder.string());
    SWCManager manager;
    manager.ImportVoltageData();
    manager.GetVoltageSteps();
}

} // namespace

LUMIVOX_FUZZ_TARGET(skeleton_memory)
{
    if (size == 0)
        return 0;
    LumivoxFuzz::ClearRunFolder();
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] == 0) {
        const std::filesystem::path path = LumivoxFuzz::WriteInput("neurons.json", data + 1, size - 1);
        SWCManager manager;
        manager.ImportDragAndDroppedMouseLightJSON(path.string());
        manager.GetAdjacency();
        manager.DumpAdjListCSV(LumivoxFuzz::RunFolder() / "adjacency.csv");
    } else if (data[0] == 1) {
        ReadVoltageFolder(rest);
    }
    return 0;
}
