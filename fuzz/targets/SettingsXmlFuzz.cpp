// The settings document ("config.xml" and the shipped defaults).
#include "FuzzTarget.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"

// Nothing the store returns is looked at, so only a crash or a hang while parsing or writing back
// can make an input a finding.
LUMIVOX_FUZZ_TARGET(settings_xml)
{
    if (size == 0)
        return 0;
    SB::FileHandle file(new SB::MemoryFile(reinterpret_cast<const char*>(data), size), "config.xml");
    VariableConfigurations store;
    store.Load(file);
    store.LoadVariable(file, "maxLevel");
    store.ToXml();
    return 0;
}
