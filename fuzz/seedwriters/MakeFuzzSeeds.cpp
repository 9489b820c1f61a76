// make_fuzz_seeds: writes the seed corpus of every fuzz target, small valid
// files made by the engine's own writers (or, for formats it only reads, by
// the writers the tests use and by the format's own library), and the
// regression inputs that are made rather than kept in the tree.
//
//   make_fuzz_seeds FOLDER     FOLDER/seeds/<target>/... and
//                              FOLDER/regressions/<target>/...
//
// The Imaris files, made by the HDF5 library with object times off, are the
// same from run to run; files that record when they were written (block
// files, database archives, skeleton exports) are not. Exits non-zero when a
// writer fails.
#include "MakeFuzzSeeds.h"

#include "foundation/KnownFolders.h"
#include "foundation/Log.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // The writers' projects keep their databases in the user folders, which
    // go into the output's scratch folder with everything else they leave.
    const std::filesystem::path scratch = std::filesystem::path(argv[1]) / "scratch";
    setenv(SB::KnownFolders::HomeRootVariable, (scratch / "home").c_str(), 1);
    LoggingFunc = nullptr;
    FuzzSeeds::Output out(argv[1]);
    FuzzSeeds::WriteFoundationSeeds(out);
    FuzzSeeds::WriteStoreSeeds(out);
    FuzzSeeds::WriteSourceSeeds(out);
    FuzzSeeds::WriteAnnotationSeeds(out);
    FuzzSeeds::WriteImarisSeeds(out);
    FuzzSeeds::WriteStepSeeds(out);
    FuzzSeeds::WriteFbxSeeds(out);
    FuzzSeeds::WriteStateSyncSeeds(out);
    FuzzSeeds::WriteSessionSeeds(out);
    FuzzSeeds::WriteOnlineSeeds(out);
    FuzzSeeds::WriteLibrarySeeds(out);
    std::error_code error;
    std::filesystem::remove_all(scratch, error);
    if (!out.Ok()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], out.Error().c_str());
        return 1;
    }
    std::printf("%d files written under %s\n", out.Count(), argv[1]);
    return 0;
}
