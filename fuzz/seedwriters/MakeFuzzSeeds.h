// The seed writers of make_fuzz_seeds, one group per file, and where they
// put what they write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace FuzzSeeds {

using Bytes = std::vector<uint8_t>;

// The output folder; remembers the first failure.
class Output {
public:
    explicit Output(std::filesystem::path root);

    // FOLDER/seeds/<target>/<name>.
    void Seed(const std::string& target, const std::string& name, const Bytes& bytes);
    void Seed(const std::string& target, const std::string& name, const std::string& text);
    // FOLDER/regressions/<target>/<name>.
    void Regression(const std::string& target, const std::string& name, const Bytes& bytes);
    // A folder for writers that need a file system; emptied first.
    std::filesystem::path Scratch(const std::string& name);

    void Fail(const std::string& what);
    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    int Count() const { return m_count; }

private:
    void Write(const std::filesystem::path& path, const Bytes& bytes);

    std::filesystem::path m_root;
    std::string m_error;
    int m_count = 0;
};

Bytes ReadFileBytes(const std::filesystem::path& path);

// zip, raster_file, settings_xml, serialisation, pvr.
void WriteFoundationSeeds(Output& out);
// block_file, vxm_restore, key_families, mask_file, mouselight.
void WriteStoreSeeds(Output& out);
// tiff, png, jpeg, czi, lif, dicom.
void WriteSourceSeeds(Output& out);
// annotation_import, swc, hoc, obj, multivariate.
void WriteAnnotationSeeds(Output& out);
// imaris, and the regression inputs of Imaris block sizes beyond what the
// datasets hold.
void WriteImarisSeeds(Output& out);
// step: parts written by OpenCASCADE where the writer is built with it.
void WriteStepSeeds(Output& out);
// fbx.
void WriteFbxSeeds(Output& out);
// world_state.
void WriteStateSyncSeeds(Output& out);
// datagram, tcp_reassembly, bdelta_patch, snapshot_merge.
void WriteSessionSeeds(Output& out);
// service_answers, bossdb_cutout, dvid_payload.
void WriteOnlineSeeds(Output& out);
// record_files, library_index, slide_show, legacy_cards.
void WriteLibrarySeeds(Output& out);

} // namespace FuzzSeeds
