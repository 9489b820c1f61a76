// The first job users feel: a TIFF stack converted into a project. A
// generated 16-bit phantom (soft spheres on a gradient with low noise, about
// what a fluorescence stack compresses like) is written as one single-page
// TIFF file per plane and once more as one multi-page TIFF, then converted
// through the TIFF reader and the conversion driver.
//
// Measured in the same run, on the same files and bytes, interleaved round
// by round, min / median over the rounds:
//   (a) our conversion, with its stage table (CPU seconds summed over the
//       threads, wall seconds of the phases), page faults and peak memory;
//   (b) reading every plane through the TIFF reader on all usable CPUs;
//   (c) LZ4 of the bytes the conversion packs (every block it stored, read
//       back from the project: the leaves and the down-sampled levels) on
//       all usable CPUs, cut into the same pieces as the project's packing,
//       at the same (default) acceleration;
//   (d) one plain sequential write of as many bytes as the project's block
//       file ends up with;
//   the peers: a plain C converter (bench/plain_converter.c) and the Python
//   pipeline a user would write (bench/conversion_peer.py: tifffile reads
//   the planes into memory, dask + zarr store LZ4 64^3 chunks, each level
//   made from the one before while it is in memory);
//   the same conversion of a stack 8 x smaller and of the multi-page file;
//   and two slide-sized flat pictures (20000 x 20000: a 16-bit TIFF and an
//   RGB JPEG) converted, against Python decoding each whole
//   (bench/flat_decode_peer.py: tifffile, Pillow) plus LZ4 of the decoded
//   bytes on every CPU, with the conversion's peak resident memory.
// Then all of it again pinned to two CPUs (as `taskset -c 0,1` would), and
// each goal is printed met or missed.
//
// Those are warm figures: everything runs in this process (the peers in
// processes of their own), from settled memory (below), the files in the
// page cache, so that they compare work, not the disk.
//
// A user's conversion is a fresh process reading files it never read, so
// the bench first runs every contender cold, as a user's first run: each
// conversion in a process of its own, pinned to two CPUs, rounds
// interleaved (which contender goes first alternates), the page cache
// dropped before each run where the bench may (as root; else each input
// file's cached pages are given up), then a pause of kColdPause so that
// every run starts alike, memory not settled but left long enough for freed
// memory to go back to the host where the machine does that (below): a run
// that followed another at once would take the memory that one had just
// freed, quick to take again, so the order of the runs would decide their
// system time. Ours through
// `lumivox convert`, the plain C converter (which reuses its buffers as a
// careful C program does), and for the flat pictures the C reference
// bench/flat_reference.c (libtiff or libjpeg-turbo decoding the whole
// picture, then LZ4 of the decoded bytes in the pieces a project packs);
// wall (min / median / max), user and system seconds and peak resident
// memory of each process. A goal on a ratio is judged round by round and
// holds when it holds in every round. The scale pass does the same on
// stacks 1, 4 and 8 times as deep, every plane its own. The warm figures
// follow, labelled.
//
// Every warm measurement starts from the same memory state. On a virtual machine
// that hands free memory back to its host (free page reporting), memory a
// process frees stays quick to take again for a few seconds, after which the
// first touch of each page goes through the host and costs several times
// the clearing: a conversion that follows a freeing step (as the smaller
// stack followed the limits) then takes its memory warm, one after a pause
// cold. So before each measurement the bench touches and frees as much
// memory as the largest conversion holds (SettleMemory); the cold cost of a
// first run on such a machine is printed once apart, with its stage table.
// "MB/s" counts 10^6 bytes of raw (uncompressed) input voxels.
//
// Run: build-dir/bench/conversion_bench [folder] [width height depth] [--rounds N] [--multi-page]
//                                      [--stages]
//   folder: where the files and the projects go (default: a fresh folder in
//           the system's temporary directory, removed afterwards);
//   size:   default 1024 1024 512;  rounds: default 3;
//   --multi-page: only the multi-page file against the single-page stack
//           (reading every plane on all CPUs, and converting), no peers;
//   --stages: only our conversion of the stack and of the stack 8 x smaller,
//           each round's stage table printed (for comparing stage CPU
//           seconds before and after a change on a busy machine);
//   --flat: only the two flat pictures (with --stages, each picture's
//           fastest stage table too);
//   --cold: only the cold pass (fresh processes), for the stack and the
//           flat pictures;
//   --scale: only the scale pass: stacks 1, 4 and 8 times as deep as the
//           stack (1, 4 and 8 GiB by default), every plane distinct, each
//           converted cold by `lumivox convert` and by the plain C converter
//           alike, judged against the C converter round by round.
// The peers need Debian's python3-tifffile, python3-dask, python3-zarr and
// python3-numcodecs: `scripts/install-deps.sh conversion-bench`, which
// `make bench-conversion` runs before the bench.
#include "volumesources/ConversionDriver.h"
#include "volumesources/OpeningFunctions.h"

#include "projectstore/BlockRecord.h"
#include "projectstore/ProjectIO.h"
#include "projectstore/ProjectImplStandard.h"

#include "foundation/Raster.h"
#include "foundation/SystemInfo.h"

#include <fcntl.h>
#include <lz4.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio> // before jpeglib.h: it needs FILE
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Pins this process (and the children it starts) to the first two CPUs of
// its mask, as `taskset -c 0,1` would; `original` is the mask to restore.
bool PinToTwoCpus(cpu_set_t& original)
{
    sched_getaffinity(0, sizeof(original), &original);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &original)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    return sched_setaffinity(0, sizeof(two), &two) == 0;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double MBps(double bytes, double seconds)
{
    return bytes / seconds / 1e6;
}

int Cores()
{
    return GetUsableCpuCount();
}

// Runs work(i) for i in [0, count) on every usable CPU.
template <typename Work>
void ParallelFor(int count, Work work)
{
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Cores(); ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < count; i = next++)
                work(i);
        });
    for (std::thread& thread : threads)
        thread.join();
}

// Whether the flat pass prints the stage table of each picture's fastest
// conversion (--flat --stages).
bool g_printFlatStages = false;

// What SettleMemory touches: set from the input's size.
uint64_t g_settleBytes = 0;

// Touches and frees g_settleBytes of memory, so that the measurement after
// it finds that much memory quick to take (see the top of this file).
void SettleMemory()
{
    const size_t length = static_cast<size_t>(g_settleBytes);
    if (length == 0)
        return;
    void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    ::madvise(memory, length, MADV_HUGEPAGE);
    std::memset(memory, 1, length);
    ::munmap(memory, length);
}

// Rows y0 .. y0 + count - 1 of plane z of the phantom, the noise going on
// from `noise` (which a plane starts at NoiseSeed(z)).
uint32_t NoiseSeed(int z)
{
    return static_cast<uint32_t>(z) * 2654435761u + 1u;
}

void FillRows(uint16_t* rows, int width, int y0, int count, int z, int depth, uint32_t& noise)
{
    const float scale = 512.0f / static_cast<float>(std::max(depth, 1));
    for (int y = y0; y < y0 + count; ++y) {
        uint16_t* row = rows + static_cast<size_t>(y - y0) * width;
        for (int x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x % 96) - 48.0f;
            const float fy = static_cast<float>(y % 80) - 40.0f;
            const float fz = static_cast<float>(z % 72) * scale / 4.0f - 36.0f;
            const float d2 = fx * fx + fy * fy + fz * fz;
            const float sphere = d2 < 900.0f ? 2000.0f * (1.0f - d2 / 900.0f) : 0.0f;
            noise = noise * 1664525u + 1013904223u;
            row[x] = static_cast<uint16_t>(100.0f + static_cast<float>(z) * scale + sphere + (noise >> 28));
        }
    }
}

// One plane of the phantom.
void FillPlane(std::vector<uint16_t>& plane, int width, int height, int z, int depth)
{
    uint32_t noise = NoiseSeed(z);
    FillRows(plane.data(), width, 0, height, z, depth, noise);
}

void SetPlaneTags(TIFF* tiff, int width, int height, int rowsPerStrip)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
}

bool WritePlane(TIFF* tiff, const std::vector<uint16_t>& plane, int width, int height)
{
    const int rowsPerStrip = 64;
    SetPlaneTags(tiff, width, height, rowsPerStrip);
    bool ok = true;
    for (int row = 0, strip = 0; row < height && ok; row += rowsPerStrip, ++strip) {
        const int rows = std::min(rowsPerStrip, height - row);
        ok = TIFFWriteEncodedStrip(tiff, static_cast<uint32_t>(strip),
                                   const_cast<uint16_t*>(plane.data() + static_cast<size_t>(row) * width),
                                   static_cast<tmsize_t>(rows) * width * 2) >= 0;
    }
    return ok;
}

bool WriteTIFF(const std::string& path, const std::vector<uint16_t>& plane, int width, int height)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    const bool ok = WritePlane(tiff, plane, width, height);
    TIFFClose(tiff);
    return ok;
}

// Every plane of the phantom as the pages of one file.
bool WriteMultiPageTIFF(const std::string& path, int width, int height, int depth)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    std::vector<uint16_t> plane(static_cast<size_t>(width) * height);
    bool ok = true;
    for (int z = 0; z < depth && ok; ++z) {
        FillPlane(plane, width, height, z, depth);
        ok = WritePlane(tiff, plane, width, height) && TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return ok;
}

// The peak resident memory of this process (VmHWM), in bytes; 0 when unknown.
uint64_t PeakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
    return 0;
}

// Starts a new peak for VmHWM (Linux: writing 5 to clear_refs).
void ResetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Usage {
    double cpu = 0.0;
    long minorFaults = 0;
};

Usage ProcessUsage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    Usage u;
    u.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    u.minorFaults = usage.ru_minflt;
    return u;
}

// One conversion and what it cost.
struct Conversion {
    bool ok = false;
    double wall = 0.0;
    double cpu = 0.0;
    long minorFaults = 0;
    uint64_t peak = 0;   // peak resident bytes during the run
    uint64_t budget = 0; // the project's memory budget at the end of the run
    uint64_t fileBytes = 0; // the length of the project's block file
    ConversionPlan plan;
    ConversionStatistics stages;
    ProjectIO::ProjectImplStandard::TrafficStatistics traffic;
};

Conversion Convert(DataProvider input, const fs::path& folder, const std::string& name, bool settle = true)
{
    if (settle)
        SettleMemory();
    Conversion c;
    std::error_code ec;
    fs::remove_all(folder / name, ec);
    ConversionDriver driver;
    driver.SetInput(input);
    ProjectIO::Project project = ProjectIO::CreateProject(folder, name);
    driver.SetOutput(project);
    ResetPeakResident();
    const Usage before = ProcessUsage();
    const Clock::time_point start = Clock::now();
    driver.Start();
    c.wall = Seconds(start);
    const Usage after = ProcessUsage();
    c.cpu = after.cpu - before.cpu;
    c.minorFaults = after.minorFaults - before.minorFaults;
    c.peak = PeakResidentBytes();
    c.ok = !driver.HasFailed();
    if (!c.ok)
        std::fprintf(stderr, "the conversion failed: %s\n", driver.GetErrorMessage().c_str());
    c.plan = driver.GetPlan();
    c.stages = driver.GetStatistics();
    if (auto native = std::dynamic_pointer_cast<ProjectIO::ProjectImplStandard>(project.GetImplementation())) {
        c.traffic = native->GetTrafficStatistics();
        c.budget = native->GetMaxCacheSize();
    }
    const uintmax_t fileBytes = fs::file_size(fs::path(project.GetPathToVxgFile()), ec);
    c.fileBytes = ec ? c.traffic.bytesWritten : static_cast<uint64_t>(fileBytes);
    return c;
}

Conversion Convert(const std::vector<std::string>& files, const fs::path& folder, const std::string& name,
                   bool settle = true)
{
    return Convert(files.size() == 1 ? OpenTIFF(files.front()) : OpenTIFFs(files, false), folder, name, settle);
}

// The limits of (b), (c) and (d) on the same files and bytes.
struct Limits {
    double read = 0.0;
    double compress = 0.0;
    double write = 0.0;
    double ratio = 0.0; // raw / packed
    double Bound() const { return std::max({read, compress, write}); }
};

// Reads every plane of the reader into volume on all usable CPUs; the wall
// seconds it took.
double ReadEveryPlane(DataProvider& reader, Raster& volume)
{
    const glm::ivec3 size = reader.GetSize();
    const Clock::time_point start = Clock::now();
    ParallelFor(size.z, [&](int z) {
        Raster plane = reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), 0);
        volume.Place(plane, glm::ivec3(0, 0, z));
    });
    return Seconds(start);
}

// Every block of the first time point of a converted project, decoded: the
// bytes its conversion packed.
std::vector<Raster> StoredBlocks(const fs::path& projectFolder, int nodes)
{
    std::vector<Raster> blocks;
    ProjectIO::Project project = ProjectIO::OpenProject(projectFolder);
    if (project.GetStatus() != ProjectIO::PS_VALID)
        return blocks;
    for (int node = 0; node < nodes; ++node) {
        Raster block = project.GetBlockSynchronous(0, node, MemoryReservation(), false);
        if (block.Valid())
            blocks.push_back(std::move(block));
    }
    return blocks;
}

// (b), (c) and (d) for a conversion c of files into projectFolder.
Limits MeasureLimits(const std::vector<std::string>& files, int width, int height, const Conversion& c,
                     const fs::path& projectFolder, const fs::path& scratch)
{
    SettleMemory();
    Limits limits;
    const int depth = static_cast<int>(files.size());
    DataProvider reader = OpenTIFFs(files, false);
    Raster volume = Raster::ConstructEmpty(Raster::R16, glm::ivec3(width, height, depth));
    limits.read = ReadEveryPlane(reader, volume);

    // The project packs each block alone; a block of two pieces or more is
    // packed in pieces of BlockRecord::kPackPiece bytes spread over the
    // CPUs (joined afterwards, which is the project's own work). The same
    // pieces here, each thread packing into one buffer of its own: the
    // codec's best on these bytes on this machine.
    const std::vector<Raster> blocks = StoredBlocks(projectFolder, c.plan.blockCountPerFrame);
    struct Piece {
        const uint8_t* bytes;
        int length;
    };
    std::vector<Piece> pieces;
    uint64_t bytes = 0;
    for (const Raster& block : blocks) {
        const uint64_t length = block.GetDataSize();
        const uint64_t piece = length >= 2 * BlockRecord::kPackPiece ? BlockRecord::kPackPiece : length;
        for (uint64_t from = 0; from < length; from += piece)
            pieces.push_back({block.GetData() + from, static_cast<int>(std::min(piece, length - from))});
        bytes += length;
    }
    if (blocks.size() != static_cast<size_t>(c.plan.blockCountPerFrame))
        std::fprintf(stderr, "only %zu of the project's %d blocks could be read back for the LZ4 limit\n",
                     blocks.size(), c.plan.blockCountPerFrame);
    std::atomic<uint64_t> packed{0};
    Clock::time_point start = Clock::now();
    std::atomic<size_t> next{0};
    std::vector<std::thread> packers;
    for (int t = 0; t < Cores(); ++t)
        packers.emplace_back([&] {
            std::vector<char> out;
            for (size_t i = next++; i < pieces.size(); i = next++) {
                const int bound = LZ4_compressBound(pieces[i].length);
                if (out.size() < static_cast<size_t>(bound))
                    out.resize(static_cast<size_t>(bound));
                packed += static_cast<uint64_t>(LZ4_compress_default(
                    reinterpret_cast<const char*>(pieces[i].bytes), out.data(), pieces[i].length, bound));
            }
        });
    for (std::thread& packer : packers)
        packer.join();
    limits.compress = Seconds(start);
    limits.ratio = static_cast<double>(bytes) / static_cast<double>(std::max<uint64_t>(packed, 1));

    // As many bytes as the project's block file holds, in large writes on
    // one thread to a new file (page cache, no sync).
    const uint64_t bytesToWrite = c.fileBytes;
    start = Clock::now();
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        const uint64_t chunk = 64 << 20;
        for (uint64_t done = 0; done < bytesToWrite;) {
            const size_t length =
                static_cast<size_t>(std::min<uint64_t>({chunk, bytesToWrite - done, volume.GetDataSize()}));
            const ssize_t written = ::write(fd, volume.GetData(), length);
            if (written <= 0)
                break;
            done += static_cast<uint64_t>(written);
        }
        ::close(fd);
    }
    limits.write = Seconds(start);
    std::error_code ec;
    fs::remove(scratch, ec);
    return limits;
}

// One run of a program in a process of its own: wall seconds, the CPU
// seconds and peak resident memory the kernel counted for it.
struct ProcessRun {
    bool ok = false;
    double wall = 0.0;
    double user = 0.0;
    double system = 0.0;
    uint64_t peak = 0; // bytes
};

// The program's output goes to `log`, shown when the run fails. With
// settle, the run starts from settled memory (SettleMemory).
// How a cold run finds its inputs: "dropped" when the whole page cache could
// be dropped (as root), else "evicted" (each input file's pages dropped).
const char* g_coldMethod = "evicted";

// Leaves `files` on the disk only, as a user's first run finds them: the
// whole page cache is dropped where this process may (root), so that the
// program's own libraries come from the disk too; otherwise each file's
// cached pages are given up. The caller has synced, so no page is dirty.
void MakeCold(const std::vector<std::string>& files)
{
    if (std::FILE* drop = std::fopen("/proc/sys/vm/drop_caches", "w")) {
        const bool dropped = std::fputs("1", drop) >= 0;
        if (std::fclose(drop) == 0 && dropped) {
            g_coldMethod = "dropped";
            return;
        }
    }
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// How long a cold run waits, its inputs out of the page cache, before it
// starts: longer than a virtual machine takes to hand freed memory back.
constexpr auto kColdPause = std::chrono::seconds(10);

// How a process run starts: from settled memory (the warm passes, every
// contender alike) and/or with its inputs out of the page cache after
// kColdPause (the cold passes, every contender alike).
struct Start {
    bool settle = false;
    const std::vector<std::string>* coldInputs = nullptr;
};

[[maybe_unused]] ProcessRun RunProcess(const std::vector<std::string>& command, const fs::path& log,
                                       Start how = {})
{
    ProcessRun run;
    // What the run before wrote, and the output it left that was removed,
    // goes to the disk before the clock starts: otherwise the writeback of
    // one conversion's gigabytes is charged to the next contender.
    ::sync();
    if (how.coldInputs) {
        MakeCold(*how.coldInputs);
        std::this_thread::sleep_for(kColdPause);
    }
    if (how.settle)
        SettleMemory();
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file >= 0) {
            dup2(file, 1);
            dup2(file, 2);
        }
        std::vector<char*> argv;
        for (const std::string& arg : command)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return run;
    run.wall = Seconds(start);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.user = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
    run.system = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
    run.peak = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    if (!run.ok) {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s failed (status %d):\n%s\n", command.front().c_str(), status,
                     text.substr(text.size() > 4000 ? text.size() - 4000 : 0).c_str());
    }
    return run;
}

// Runs a peer's command line as RunProcess does (its output in `log`, shown
// when it fails), from settled memory as our in-process conversions start;
// its wall time, or a negative figure when it failed.
double RunPeer(const std::vector<std::string>& command, const fs::path& log)
{
    Start how;
    how.settle = true;
    const ProcessRun run = RunProcess(command, log, how);
    return run.ok ? run.wall : -1.0;
}

struct Figures {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    double Min() const { return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end()); }
    double Max() const { return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()); }
    double Median() const
    {
        if (values.empty())
            return 0.0;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

const char* Verdict(bool met)
{
    return met ? "met" : "MISSED";
}

void PrintStages(const Conversion& c)
{
    const ConversionStatistics& s = c.stages;
    const auto& t = c.traffic;
    // CPU: thread CPU time summed over the threads doing the stage; wall:
    // the phase's length, or (in brackets) the stage's task lengths summed,
    // which on a busy machine include time waiting for a CPU.
    std::printf("    stage                      CPU s (summed)   wall s\n");
    std::printf("    read planes                %10.3f\n", s.readTaskSeconds);
    std::printf("    crop / place               %10.3f\n", s.placeTaskSeconds);
    std::printf("    leaves until written                       %8.3f\n", s.leafPhaseSeconds);
    std::printf("    down-sample                %10.3f       %8.3f\n", s.downSampleTaskSeconds,
                s.downSamplePhaseSeconds);
    std::printf("    compress                   %10.3f      (%8.3f)\n", t.packCpuSeconds, t.packSeconds);
    std::printf("    queue wait (packed->write)                (%8.3f)\n", t.queueWaitSeconds);
    std::printf("    write                      %10.3f      (%8.3f)\n", t.writeCpuSeconds, t.writeSeconds);
    std::printf("    last writes and index                      %8.3f\n", s.finishSeconds);
    std::printf("    whole process              %10.3f       %8.3f   (%.0f %% CPU of %d)\n", c.cpu, c.wall,
                100.0 * c.cpu / c.wall, Cores());
    std::printf("    minor page faults %ld, peak resident %.1f MB, budget %.1f MB, %.1f MB of records written, block "
                "file %.1f MB\n",
                c.minorFaults, c.peak / 1e6, c.budget / 1e6, t.bytesWritten / 1e6, c.fileBytes / 1e6);
}

struct Setup {
    fs::path folder;
    std::vector<std::string> stack;
    std::vector<std::string> smallStack;
    std::string multiPage;
    int width = 0, height = 0, depth = 0;
    int rounds = 3;
    std::string plainConverter;
    std::string flatReference;
    std::string pythonPeer;
};

// The stack converted once after a pause long enough for freed memory to go
// back to the host (where the machine does that): what a first conversion
// in a fresh process may meet. For information; no goal uses it.
// One conversion of the stack after kColdPause, its memory not settled;
// its wall seconds (negative when it failed).
double RunColdConversion(const Setup& setup)
{
    std::this_thread::sleep_for(kColdPause);
    const Conversion c = Convert(setup.stack, setup.folder, "converted", false);
    std::printf("\n=== one conversion after a %d s pause, memory not settled: %.3f s ===\n",
                static_cast<int>(kColdPause.count()), c.wall);
    PrintStages(c);
    return c.ok ? c.wall : -1.0;
}

// Every measurement on the CPUs the process may use now; true when every goal
// of this pass was met. With coldWall (the cold run's seconds, above 0) the
// cold run is judged against the warm rounds and LZ4 of the same bytes.
bool RunPass(const Setup& setup, const char* title, bool full, double coldWall = 0.0)
{
    const double inputBytes = 2.0 * setup.width * setup.height * setup.depth;
    std::printf("\n=== %s: %d usable CPUs, %d round(s), min / median ===\n", title, Cores(), setup.rounds);
    Figures ours, smallOurs, multi, plain, python, read, compress, write;
    Conversion last;
    bool ok = true;
    for (int round = 0; round < setup.rounds; ++round) {
        Conversion c = Convert(setup.stack, setup.folder, "converted");
        ok = ok && c.ok;
        ours.Add(c.wall);
        if (round == 0 || c.wall < last.wall)
            last = c;
        const Limits limits = MeasureLimits(setup.stack, setup.width, setup.height, c, setup.folder / "converted",
                                            setup.folder / "write-test.bin");
        read.Add(limits.read);
        compress.Add(limits.compress);
        write.Add(limits.write);
        if (full) {
            smallOurs.Add(Convert(setup.smallStack, setup.folder, "small").wall);
            multi.Add(Convert({setup.multiPage}, setup.folder, "multipage").wall);
        }
        std::vector<std::string> plainCommand{setup.plainConverter, (setup.folder / "plain.bin").string()};
        plainCommand.insert(plainCommand.end(), setup.stack.begin(), setup.stack.end());
        plain.Add(RunPeer(plainCommand, setup.folder / "plain.log"));
        std::vector<std::string> pythonCommand{"/usr/bin/python3", setup.pythonPeer, (setup.folder / "zarr").string()};
        pythonCommand.insert(pythonCommand.end(), setup.stack.begin(), setup.stack.end());
        python.Add(RunPeer(pythonCommand, setup.folder / "python.log"));
    }
    std::printf("  plan: blocks of %d x %d x %d, %d level(s), %d nodes\n", last.plan.blockSize.x,
                last.plan.blockSize.y, last.plan.blockSize.z, last.plan.levels, last.plan.blockCountPerFrame);
    auto row = [&](const char* what, const Figures& f) {
        if (f.Min() < 0.0)
            std::printf("  %-40s FAILED (see its messages above)\n", what);
        else
            std::printf("  %-40s %7.3f / %7.3f s  %8.1f MB/s\n", what, f.Min(), f.Median(), MBps(inputBytes, f.Min()));
    };
    row("(a) our conversion", ours);
    row("(b) reading every plane, every CPU", read);
    row("(c) LZ4 of the same bytes, every CPU", compress);
    row("(d) writing as many bytes, one write", write);
    row("plain C converter (64^3 LZ4, all levels)", plain);
    row("Python: tifffile + dask + zarr", python);
    std::printf("  stage table of the fastest conversion:\n");
    PrintStages(last);

    const double bound = std::max({read.Min(), compress.Min(), write.Min()});
    const double ratio = ours.Min() / bound;
    bool met = true;
    auto goal = [&](bool reached, const char* text, double figure, const char* unit) {
        std::printf("  goal: %-58s %7.2f%s  %s\n", text, figure, unit, Verdict(reached));
        met = met && reached;
    };
    goal(ratio <= 1.5, "conversion / max(read, compress, write) <= 1.5", ratio, "");
    if (full) {
        const double pythonRatio = python.Min() > 0.0 ? python.Min() / ours.Min() : 0.0;
        goal(python.Min() > 0.0 && pythonRatio >= 3.0, "Python pipeline / conversion >= 3", pythonRatio, "x");
        std::printf("  for scale: conversion / plain C converter %.2f\n",
                    plain.Min() > 0.0 ? ours.Min() / plain.Min() : 0.0);
        const double multiRatio = multi.Min() / ours.Min();
        goal(multiRatio <= 1.25, "multi-page file / single-page stack <= 1.25", multiRatio, "x");
        const double growth = ours.Min() / smallOurs.Min();
        goal(growth <= 9.0, "stack / stack 8 x smaller <= 9", growth, "x");
        goal(last.peak <= last.budget, "peak resident memory <= the conversion's budget", last.peak / 1e6, " MB");
        if (coldWall != 0.0) {
            goal(coldWall > 0.0 && coldWall <= 1.3 * ours.Min(), "cold conversion / warm conversion <= 1.3",
                 coldWall / ours.Min(), "x");
            goal(coldWall > 0.0 && coldWall <= 1.2 * compress.Min(), "cold conversion / LZ4 of the same bytes <= 1.2",
                 coldWall / compress.Min(), "x");
        }
    } else {
        std::printf("  for scale: conversion / plain C converter %.2f, Python / conversion %.2f\n",
                    plain.Min() > 0.0 ? ours.Min() / plain.Min() : 0.0,
                    python.Min() > 0.0 ? python.Min() / ours.Min() : 0.0);
    }
    return ok && met;
}

// The multi-page file against the single-page stack of the same planes,
// interleaved round by round: each read whole through a fresh reader on all
// usable CPUs, then converted. True when the multi-page file converts within
// the goal.
bool RunMultiPagePass(const Setup& setup)
{
    const double inputBytes = 2.0 * setup.width * setup.height * setup.depth;
    std::printf("\n=== multi-page file (%d pages) / single-page stack: %d usable CPUs, %d round(s), min / median "
                "===\n",
                setup.depth, Cores(), setup.rounds);
    Figures stackRead, multiRead, stackConvert, multiConvert;
    Raster volume = Raster::ConstructEmpty(Raster::R16, glm::ivec3(setup.width, setup.height, setup.depth));
    bool ok = true;
    for (int round = 0; round < setup.rounds; ++round) {
        DataProvider stack = OpenTIFFs(setup.stack, false);
        stackRead.Add(ReadEveryPlane(stack, volume));
        DataProvider multi = OpenTIFF(setup.multiPage);
        multiRead.Add(ReadEveryPlane(multi, volume));
        const Conversion s = Convert(setup.stack, setup.folder, "converted");
        const Conversion m = Convert({setup.multiPage}, setup.folder, "multipage");
        ok = ok && s.ok && m.ok;
        stackConvert.Add(s.wall);
        multiConvert.Add(m.wall);
    }
    auto row = [&](const char* what, const Figures& f) {
        std::printf("  %-40s %7.3f / %7.3f s  %8.1f MB/s\n", what, f.Min(), f.Median(), MBps(inputBytes, f.Min()));
    };
    row("reading every plane: single-page stack", stackRead);
    row("reading every plane: multi-page file", multiRead);
    row("conversion: single-page stack", stackConvert);
    row("conversion: multi-page file", multiConvert);
    std::printf("  for scale: reading the multi-page file / the stack %.2f x\n", multiRead.Min() / stackRead.Min());
    const double ratio = multiConvert.Min() / stackConvert.Min();
    const bool met = ratio <= 1.25;
    std::printf("  goal: %-58s %7.2fx  %s\n", "multi-page file / single-page stack <= 1.25", ratio, Verdict(met));
    return ok && met;
}

// --- Flat pictures ------------------------------------------------------------------

// A slide-sized 16-bit grey picture as one uncompressed TIFF page of strips
// of 64 rows, written strip by strip.
bool WriteFlatTIFF(const std::string& path, int width, int height)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    const int rowsPerStrip = 64;
    SetPlaneTags(tiff, width, height, rowsPerStrip);
    std::vector<uint16_t> rows(static_cast<size_t>(width) * rowsPerStrip);
    uint32_t noise = NoiseSeed(0);
    bool ok = true;
    for (int row = 0, strip = 0; row < height && ok; row += rowsPerStrip, ++strip) {
        const int count = std::min(rowsPerStrip, height - row);
        FillRows(rows.data(), width, row, count, 0, 1, noise);
        ok = TIFFWriteEncodedStrip(tiff, static_cast<uint32_t>(strip), rows.data(),
                                   static_cast<tmsize_t>(count) * width * 2) >= 0;
    }
    TIFFClose(tiff);
    return ok;
}

// Row y of the phantom in the colours of a stained slide, 8 bits per channel.
void FillRGBRow(std::vector<uint16_t>& grey, std::vector<uint8_t>& rgb, int width, int y, uint32_t& noise)
{
    FillRows(grey.data(), width, y, 1, 0, 1, noise);
    for (int x = 0; x < width; ++x) {
        const uint32_t v = grey[static_cast<size_t>(x)];
        rgb[3 * static_cast<size_t>(x)] = static_cast<uint8_t>(std::min<uint32_t>(v / 9, 255));
        rgb[3 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(std::min<uint32_t>(v / 12 + 20, 255));
        rgb[3 * static_cast<size_t>(x) + 2] = static_cast<uint8_t>(255 - std::min<uint32_t>(v / 10, 255));
    }
}

// The phantom as an uncompressed 8-bit RGB TIFF in strips of 64 rows, as a
// slide scanner's export without compression.
bool WriteFlatRGBTIFF(const std::string& path, int width, int height)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w8");
    if (!tiff)
        return false;
    const int rowsPerStrip = 64;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    std::vector<uint16_t> grey(static_cast<size_t>(width));
    std::vector<uint8_t> strip(static_cast<size_t>(width) * 3 * rowsPerStrip);
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
    uint32_t noise = NoiseSeed(0);
    bool ok = true;
    for (int row = 0, index = 0; row < height && ok; row += rowsPerStrip, ++index) {
        const int count = std::min(rowsPerStrip, height - row);
        for (int y = 0; y < count; ++y) {
            FillRGBRow(grey, rgb, width, row + y, noise);
            std::memcpy(strip.data() + static_cast<size_t>(y) * rgb.size(), rgb.data(), rgb.size());
        }
        ok = TIFFWriteEncodedStrip(tiff, static_cast<uint32_t>(index), strip.data(),
                                   static_cast<tmsize_t>(count) * width * 3) >= 0;
    }
    TIFFClose(tiff);
    return ok;
}

// The same phantom as an RGB JPEG (quality 90, the library's default
// chroma subsampling), as a slide scanner or a camera would write it.
bool WriteFlatJPEG(const std::string& path, int width, int height)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    jpeg_compress_struct compressor;
    jpeg_error_mgr errors;
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    jpeg_stdio_dest(&compressor, file);
    compressor.image_width = static_cast<JDIMENSION>(width);
    compressor.image_height = static_cast<JDIMENSION>(height);
    compressor.input_components = 3;
    compressor.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compressor);
    jpeg_set_quality(&compressor, 90, TRUE);
    jpeg_start_compress(&compressor, TRUE);
    std::vector<uint16_t> grey(static_cast<size_t>(width));
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
    uint32_t noise = NoiseSeed(0);
    for (int y = 0; y < height; ++y) {
        FillRGBRow(grey, rgb, width, y, noise);
        JSAMPROW row = rgb.data();
        jpeg_write_scanlines(&compressor, &row, 1);
    }
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    return std::fclose(file) == 0;
}

// The decoded picture packed with LZ4 in the pieces a project packs, on
// every usable CPU; the wall seconds.
double CompressEveryPiece(const Raster& picture)
{
    const uint64_t length = picture.GetDataSize();
    const uint64_t piece = BlockRecord::kPackPiece;
    const size_t count = static_cast<size_t>((length + piece - 1) / piece);
    const Clock::time_point start = Clock::now();
    std::atomic<size_t> next{0};
    std::vector<std::thread> packers;
    for (int t = 0; t < Cores(); ++t)
        packers.emplace_back([&] {
            std::vector<char> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(piece))));
            for (size_t i = next++; i < count; i = next++) {
                const uint64_t from = i * piece;
                const int bytes = static_cast<int>(std::min(piece, length - from));
                LZ4_compress_default(reinterpret_cast<const char*>(picture.GetData() + from), out.data(), bytes,
                                     static_cast<int>(out.size()));
            }
        });
    for (std::thread& packer : packers)
        packer.join();
    return Seconds(start);
}

// The seconds Python (tifffile for a TIFF, Pillow for a JPEG) takes to decode
// the picture whole, its imports not counted; negative when it failed.
double PythonDecodeSeconds(const std::string& script, const std::string& picture, const fs::path& scratch)
{
    std::error_code ec;
    fs::remove(scratch, ec);
    if (RunPeer({"/usr/bin/python3", script, picture, scratch.string()}, scratch.string() + ".log") < 0.0)
        return -1.0;
    std::ifstream in(scratch);
    double seconds = -1.0;
    in >> seconds;
    return seconds;
}

struct FlatInput {
    const char* what;
    std::string path;
    bool jpeg;
    double goal; // conversion / (decode + LZ4)
};

// The two slide-sized pictures converted, against decoding them in Python
// plus LZ4 of the decoded bytes, each figure from the same rounds
// (interleaved); min / median. True when every goal was met.
bool RunFlatPass(const Setup& setup, const std::string& decodeScript)
{
    constexpr int kSide = 20000;
    std::printf("\n=== flat pictures, %d x %d: %d usable CPUs, %d round(s), min / median ===\n", kSide, kSide,
                Cores(), setup.rounds);
    const Clock::time_point writeStart = Clock::now();
    const std::vector<FlatInput> inputs = {
        {"16-bit grey TIFF, uncompressed", (setup.folder / "flat.tif").string(), false, 1.5},
        {"RGB JPEG", (setup.folder / "flat.jpg").string(), true, 1.3},
    };
    if (!WriteFlatTIFF(inputs[0].path, kSide, kSide) || !WriteFlatJPEG(inputs[1].path, kSide, kSide)) {
        std::fprintf(stderr, "could not write the flat pictures in %s\n", setup.folder.c_str());
        return false;
    }
    std::printf("writing the pictures (not counted)  %.3f s\n", Seconds(writeStart));
    std::printf("  %-32s %17s %17s %17s %8s %11s\n", "input", "conversion s", "decode (Python) s",
                "decode + LZ4 s", "ratio", "peak RSS MB");
    bool met = true;
    for (const FlatInput& input : inputs) {
        Figures ours, decode, withLZ4;
        uint64_t peak = 0;
        double decodedBytes = 0.0;
        bool ok = true;
        Conversion fastest;
        for (int round = 0; round < setup.rounds; ++round) {
            DataProvider source = input.jpeg ? OpenJPEGs({input.path}) : OpenTIFF(input.path);
            const Conversion c = Convert(source, setup.folder, "flat");
            ours.Add(c.wall);
            peak = std::max(peak, c.peak);
            if (round == 0 || c.wall < fastest.wall)
                fastest = c;
            if (!c.ok) {
                std::fprintf(stderr, "the conversion of %s failed\n", input.path.c_str());
                ok = false;
            }

            const double python = PythonDecodeSeconds(decodeScript, input.path, setup.folder / "decode-seconds");
            decode.Add(python);
            const Raster picture = source.ReadBlock(glm::ivec3(0), glm::ivec3(kSide, kSide, 1), 0);
            decodedBytes = static_cast<double>(picture.GetDataSize());
            withLZ4.Add(python < 0.0 ? -1.0 : python + CompressEveryPiece(picture));
        }
        const double ratio = ours.Min() / withLZ4.Min();
        std::printf("  %-32s %7.2f / %7.2f %7.2f / %7.2f %7.2f / %7.2f %8.2f %11.0f\n", input.what, ours.Min(),
                    ours.Median(), decode.Min(), decode.Median(), withLZ4.Min(), withLZ4.Median(), ratio,
                    peak / 1e6);
        char text[96];
        std::snprintf(text, sizeof(text), "%s: conversion / (decode + LZ4) <= %.1f", input.what, input.goal);
        if (g_printFlatStages) {
            std::printf("  stage table of the fastest conversion:\n");
            PrintStages(fastest);
        }
        const bool timeMet = ok && withLZ4.Min() > 0.0 && ratio <= input.goal;
        std::printf("  goal: %-64s %7.2f   %s\n", text, ratio, Verdict(timeMet));
        const double memoryGoal = 2.5 * decodedBytes + 0.5e9;
        std::snprintf(text, sizeof(text), "%s: peak RSS <= 2.5 x picture + 0.5 GB (%.0f MB)", input.what,
                      memoryGoal / 1e6);
        std::printf("  goal: %-64s %7.0f MB  %s\n", text, peak / 1e6, Verdict(peak <= memoryGoal));
        met = met && timeMet && peak <= memoryGoal;
    }
    std::error_code ec;
    fs::remove_all(setup.folder / "flat", ec);
    for (const FlatInput& input : inputs)
        fs::remove(input.path, ec);
    return met;
}

// The figures of one contender over the cold rounds, in round order.
struct ColdFigures {
    Figures wall, user, system, cpu; // cpu: user + system
    uint64_t peak = 0; // the highest of the rounds
    bool ok = true;
    void Add(const ProcessRun& run)
    {
        ok = ok && run.ok;
        wall.Add(run.wall);
        user.Add(run.user);
        system.Add(run.system);
        cpu.Add(run.user + run.system);
        peak = std::max(peak, run.peak);
    }
};

// a / b round by round: a goal on a ratio holds when it holds in every
// round, so it is judged on the largest.
Figures RoundRatios(const Figures& a, const Figures& b)
{
    Figures ratios;
    for (size_t i = 0; i < a.values.size() && i < b.values.size(); ++i)
        ratios.Add(b.values[i] > 0.0 ? a.values[i] / b.values[i] : 0.0);
    return ratios;
}

void PrintColdRow(const char* what, const ColdFigures& f)
{
    if (!f.ok)
        std::printf("  %-40s FAILED (see its messages above)\n", what);
    else
        std::printf("  %-40s %6.2f / %6.2f / %6.2f s  user %6.2f s  system %6.2f s  peak %6.0f MB\n", what,
                    f.wall.Min(), f.wall.Median(), f.wall.Max(), f.user.Min(), f.system.Min(), f.peak / 1e6);
}

// Prints a goal on a ratio judged in every round (its largest), with the
// ratio's min / median / max; whether it was met.
bool RatioGoal(const std::string& text, const Figures& ratios, double bound)
{
    const bool reached = !ratios.values.empty() && ratios.Max() <= bound;
    std::printf("  goal: %-58s %5.2f / %5.2f / %5.2f x  %s\n", text.c_str(), ratios.Min(), ratios.Median(),
                ratios.Max(), Verdict(reached));
    return reached;
}

// Our conversion against the plain C converter on `planes`, cold, rounds
// interleaved (the first contender alternating); both start alike: their
// inputs out of the page cache, memory not settled, after a pause, as a
// user's first run.
// True when the goals were met: wall and system time per round within
// `wallGoal` and 1 x the C converter's, and the peak at most the C
// converter's.
bool ColdAgainstPlain(const Setup& setup, const std::vector<std::string>& planes, const fs::path& out,
                      const std::string& what, double wallGoal)
{
#ifndef LUMIVOX_CLI
    (void)setup, (void)planes, (void)out, (void)what, (void)wallGoal;
    return true;
#else
    std::error_code ec;
    Start cold;
    cold.coldInputs = &planes;
    ColdFigures converted, plain;
    for (int round = 0; round < setup.rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                fs::remove_all(out / "ours", ec);
                std::vector<std::string> command{LUMIVOX_CLI, "convert"};
                command.insert(command.end(), planes.begin(), planes.end());
                command.insert(command.end(), {out.string(), "--name", "ours"});
                converted.Add(RunProcess(command, out / "run.log", cold));
                fs::remove_all(out / "ours", ec);
            } else {
                std::vector<std::string> command{setup.plainConverter, (out / "plain.bin").string()};
                command.insert(command.end(), planes.begin(), planes.end());
                plain.Add(RunProcess(command, out / "run.log", cold));
                fs::remove(out / "plain.bin", ec);
            }
        }
    }
    std::printf("  %s (%.2f GiB, %zu planes), wall min / median / max:\n", what.c_str(),
                2.0 * setup.width * setup.height * static_cast<double>(planes.size()) / (1 << 30), planes.size());
    PrintColdRow("lumivox convert", converted);
    PrintColdRow("plain C converter (buffers reused)", plain);
    if (!converted.ok || !plain.ok)
        return false;
    char text[96];
    std::snprintf(text, sizeof(text), "%s: lumivox convert / plain C converter <= %.1f", what.c_str(), wallGoal);
    bool met = RatioGoal(text, RoundRatios(converted.wall, plain.wall), wallGoal);
    std::snprintf(text, sizeof(text), "%s: system time / the plain C converter's <= 1", what.c_str());
    met = RatioGoal(text, RoundRatios(converted.system, plain.system), 1.0) && met;
    // Where a page's first touch is dear (a virtual machine), its cost is
    // counted as system time for a huge page the kernel clears but largely
    // as user time for a small page the program touches: the whole CPU time
    // shows what the split hides.
    const Figures cpu = RoundRatios(converted.cpu, plain.cpu);
    std::printf("  %-64s %5.2f / %5.2f / %5.2f x  (no goal)\n", "CPU time (user + system) / the plain C converter's",
                cpu.Min(), cpu.Median(), cpu.Max());
    const bool peakMet = converted.peak <= plain.peak;
    std::snprintf(text, sizeof(text), "%s: peak RSS <= the plain C converter's (%.0f MB)", what.c_str(),
                  plain.peak / 1e6);
    std::printf("  goal: %-58s %7.0f MB       %s\n", text, converted.peak / 1e6, Verdict(peakMet));
    return met && peakMet;
#endif
}

// Every contender cold, in fresh processes pinned to two CPUs, rounds
// interleaved; true when every goal was met (or could not be measured for
// want of the command-line program, which is said).
bool RunColdPass(const Setup& setup, bool stack, bool flat)
{
#ifndef LUMIVOX_CLI
    (void)setup;
    (void)stack;
    (void)flat;
    std::printf("\n=== cold: not measured (the lumivox command-line program is not built) ===\n");
    return true;
#else
    cpu_set_t original;
    PinToTwoCpus(original);
    std::error_code ec;
    const fs::path out = setup.folder / "cold";
    fs::create_directories(out, ec);
    // One cold run tells how cold runs are made here.
    MakeCold(setup.smallStack);
    std::printf("\n=== cold: every run a fresh process pinned to %d CPUs, its inputs not in the page cache (%s), "
                "memory not settled, a %d s pause; %d round(s) interleaved ===\n",
                Cores(),
                std::strcmp(g_coldMethod, "dropped") == 0 ? "the page cache dropped before each run"
                                                          : "each input file's cached pages given up before each run",
                static_cast<int>(kColdPause.count()), setup.rounds);
    bool met = true;
    if (stack)
        met = ColdAgainstPlain(setup, setup.stack, out, "the stack", 1.0);

    if (flat) {
        constexpr int kSide = 20000;
        struct Picture {
            const char* what;
            const char* kind;
            std::string path;
            double goal;
        };
        const std::vector<Picture> pictures = {
            {"20000^2 RGB TIFF, uncompressed", "tiff", (setup.folder / "flat_rgb.tif").string(), 1.2},
            {"20000^2 16-bit grey TIFF", "tiff", (setup.folder / "flat.tif").string(), 1.2},
            {"20000^2 RGB JPEG", "jpeg", (setup.folder / "flat.jpg").string(), 1.1},
        };
        if (!WriteFlatRGBTIFF(pictures[0].path, kSide, kSide) || !WriteFlatTIFF(pictures[1].path, kSide, kSide) ||
            !WriteFlatJPEG(pictures[2].path, kSide, kSide)) {
            std::fprintf(stderr, "could not write the flat pictures in %s\n", setup.folder.c_str());
            sched_setaffinity(0, sizeof(original), &original);
            return false;
        }
        for (const Picture& picture : pictures) {
            const std::vector<std::string> inputs{picture.path};
            Start cold;
            cold.coldInputs = &inputs;
            ColdFigures converted, reference;
            for (int round = 0; round < setup.rounds; ++round) {
                for (int turn = 0; turn < 2; ++turn) {
                    if ((turn == 0) == (round % 2 == 0)) {
                        fs::remove_all(out / "ours", ec);
                        converted.Add(RunProcess({LUMIVOX_CLI, "convert", picture.path, out.string(), "--name", "ours"},
                                                 out / "run.log", cold));
                        fs::remove_all(out / "ours", ec);
                    } else {
                        reference.Add(RunProcess({setup.flatReference, picture.kind, picture.path,
                                                  (out / "reference.bin").string(),
                                                  std::to_string(BlockRecord::kPackPiece)},
                                                 out / "run.log", cold));
                        fs::remove(out / "reference.bin", ec);
                    }
                }
            }
            std::printf("  the %s, wall min / median / max:\n", picture.what);
            PrintColdRow("lumivox convert", converted);
            PrintColdRow(std::strcmp(picture.kind, "jpeg") == 0 ? "C: libjpeg-turbo decode + LZ4"
                                                                : "C: libtiff decode + LZ4",
                         reference);
            if (converted.ok && reference.ok) {
                char text[96];
                std::snprintf(text, sizeof(text), "%s: lumivox convert / (C decode + LZ4) <= %.1f", picture.what,
                              picture.goal);
                met = RatioGoal(text, RoundRatios(converted.wall, reference.wall), picture.goal) && met;
            } else {
                met = false;
            }
        }
        for (const Picture& picture : pictures)
            fs::remove(picture.path, ec);
    }
    fs::remove_all(out, ec);
    sched_setaffinity(0, sizeof(original), &original);
    return met;
#endif
}

// Stacks of 1, 4 and 8 times the stack's depth, every plane of each its own
// (the phantom goes on in depth with its own noise; a deeper stack's first
// planes are the shallower one's files, hard-linked, which costs nothing
// since every run starts with its inputs out of the page cache). Each is
// converted cold by `lumivox convert` and by the plain C converter alike,
// pinned to two CPUs, rounds interleaved: wall, user and system seconds,
// MB/s and peak resident memory. True when every goal was met (or could not
// be measured for want of the command-line program, which is said).
bool RunScalePass(const Setup& setup)
{
#ifndef LUMIVOX_CLI
    (void)setup;
    std::printf("\n=== scale: not measured (the lumivox command-line program is not built) ===\n");
    return true;
#else
    constexpr int kFactors[] = {1, 4, 8};
    constexpr int kLargest = 8;
    std::error_code ec;
    const fs::path planesFolder = setup.folder / "scale_planes";
    fs::remove_all(planesFolder, ec);
    fs::create_directories(planesFolder, ec);
    std::vector<std::string> planes(static_cast<size_t>(setup.depth) * kLargest);
    const Clock::time_point writeStart = Clock::now();
    std::atomic<bool> written{true};
    ParallelFor(static_cast<int>(planes.size()), [&](int z) {
        char name[32];
        std::snprintf(name, sizeof(name), "plane_%05d.tif", z);
        std::string& path = planes[static_cast<size_t>(z)];
        path = (planesFolder / name).string();
        if (z < setup.depth) {
            std::error_code linkError;
            fs::create_hard_link(setup.stack[static_cast<size_t>(z)], path, linkError);
            if (linkError)
                written = false;
            return;
        }
        std::vector<uint16_t> plane(static_cast<size_t>(setup.width) * setup.height);
        FillPlane(plane, setup.width, setup.height, z, setup.depth);
        if (!WriteTIFF(path, plane, setup.width, setup.height))
            written = false;
    });
    if (!written) {
        std::fprintf(stderr, "could not write the scale pass's planes into %s\n", planesFolder.c_str());
        fs::remove_all(planesFolder, ec);
        return false;
    }
    std::printf("\nwriting the scale pass's %zu distinct planes (not counted)  %.3f s\n", planes.size(),
                Seconds(writeStart));

    cpu_set_t original;
    PinToTwoCpus(original);
    MakeCold(setup.smallStack);
    std::printf("\n=== scale: the stack 1, 4 and 8 x as deep, distinct planes, every run a fresh process pinned to %d "
                "CPUs, its inputs not in the page cache (%s), memory not settled, a %d s pause; %d round(s) interleaved ===\n",
                Cores(), g_coldMethod, static_cast<int>(kColdPause.count()), setup.rounds);
    const fs::path out = setup.folder / "scale";
    fs::create_directories(out, ec);
    bool met = true;
    for (const int factor : kFactors) {
        const std::vector<std::string> stack(planes.begin(), planes.begin() + static_cast<long>(setup.depth) * factor);
        char what[48];
        std::snprintf(what, sizeof(what), "%d x the stack", factor);
        // The goal at 1 x is the cold pass's; deeper stacks, where the
        // down-sampling's share shrinks, must do better.
        met = ColdAgainstPlain(setup, stack, out, what, factor == 1 ? 1.0 : 0.9) && met;
    }
    fs::remove_all(out, ec);
    fs::remove_all(planesFolder, ec);
    sched_setaffinity(0, sizeof(original), &original);
    return met;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    TIFFSetWarningHandler(nullptr);
    Setup setup;
    std::vector<std::string> positional;
    bool multiPageOnly = false;
    bool stagesOnly = false;
    bool flatOnly = false;
    bool coldOnly = false;
    bool scaleOnly = false;
    bool unknownOption = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            setup.rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--multi-page") == 0)
            multiPageOnly = true;
        else if (std::strcmp(argv[i], "--stages") == 0)
            stagesOnly = true;
        else if (std::strcmp(argv[i], "--flat") == 0)
            flatOnly = true;
        else if (std::strcmp(argv[i], "--cold") == 0)
            coldOnly = true;
        else if (std::strcmp(argv[i], "--scale") == 0)
            scaleOnly = true;
        else if (argv[i][0] == '-')
            unknownOption = true; // --help among them: never taken for the folder it would fill
        else
            positional.push_back(argv[i]);
    }
    const bool ownFolder = positional.empty();
    setup.folder = ownFolder ? fs::temp_directory_path() / ("lumivox-conversion-bench-" + std::to_string(getpid()))
                             : fs::path(positional[0]);
    setup.width = 1024, setup.height = 1024, setup.depth = 512;
    if (positional.size() >= 4) {
        setup.width = std::atoi(positional[1].c_str());
        setup.height = std::atoi(positional[2].c_str());
        setup.depth = std::atoi(positional[3].c_str());
    }
    if (unknownOption || setup.width <= 0 || setup.height <= 0 || setup.depth < 8) {
        std::fprintf(stderr, "usage: %s [folder] [width height depth (>= 8)] [--rounds N] [--multi-page] "
                     "[--stages] [--flat] [--cold] [--scale]\n",
                     argv[0]);
        return 2;
    }
    setup.plainConverter = (fs::path(argv[0]).parent_path() / "plain_converter").string();
    setup.flatReference = (fs::path(argv[0]).parent_path() / "flat_reference").string();
    setup.pythonPeer = CONVERSION_PEER_SCRIPT;
    const fs::path stack = setup.folder / "stack";
    fs::create_directories(stack);
    // The project database's working folder stays inside the bench folder.
    setenv("LUMIVOX_HOME_ROOT", (setup.folder / "home").c_str(), 1);

    if (flatOnly && coldOnly) {
        const bool met = RunColdPass(setup, false, true);
        std::printf("\n%s\n", met ? "every goal met" : "some goals MISSED");
        if (ownFolder) {
            std::error_code ec;
            fs::remove_all(setup.folder, ec);
        }
        return 0;
    }
    if (flatOnly) {
        g_printFlatStages = stagesOnly;
        // What the flat pass's conversions hold at most.
        g_settleBytes = uint64_t(4) << 30;
        const bool met = RunFlatPass(setup, FLAT_DECODE_SCRIPT);
        std::printf("\n%s\n", met ? "every goal met" : "some goals MISSED");
        if (ownFolder) {
            std::error_code ec;
            fs::remove_all(setup.folder, ec);
        }
        return 0;
    }

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("Conversion of a %d x %d x %d 16-bit stack (%d single-page TIFF files, %.0f MB); load average %.2f "
                "%.2f %.2f\n",
                setup.width, setup.height, setup.depth, setup.depth, 2.0 * setup.width * setup.height * setup.depth / 1e6,
                load[0], load[1], load[2]);

    // --- The files.
    setup.stack.resize(static_cast<size_t>(setup.depth));
    const Clock::time_point writeStart = Clock::now();
    std::atomic<bool> written{true};
    ParallelFor(setup.depth, [&](int z) {
        char name[32];
        std::snprintf(name, sizeof(name), "plane_%05d.tif", z);
        setup.stack[static_cast<size_t>(z)] = (stack / name).string();
        std::vector<uint16_t> plane(static_cast<size_t>(setup.width) * setup.height);
        FillPlane(plane, setup.width, setup.height, z, setup.depth);
        if (!WriteTIFF(setup.stack[static_cast<size_t>(z)], plane, setup.width, setup.height))
            written = false;
    });
    setup.smallStack.assign(setup.stack.begin(), setup.stack.begin() + setup.depth / 8);
    setup.multiPage = (setup.folder / "multipage.tif").string();
    if (!written || !WriteMultiPageTIFF(setup.multiPage, setup.width, setup.height, setup.depth)) {
        std::fprintf(stderr, "could not write the TIFF files in %s\n", setup.folder.c_str());
        return 1;
    }
    std::printf("writing the files (not counted)  %.3f s\n", Seconds(writeStart));

    g_settleBytes = static_cast<uint64_t>(3.0 * 2.0 * setup.width * setup.height * setup.depth);
    if (stagesOnly) {
        RunColdConversion(setup);
        bool ok = true;
        for (int round = 0; round < setup.rounds; ++round) {
            const Conversion large = Convert(setup.stack, setup.folder, "converted");
            std::printf("\n--- round %d: the stack\n", round + 1);
            PrintStages(large);
            const Conversion small = Convert(setup.smallStack, setup.folder, "small");
            std::printf("--- round %d: the stack 8 x smaller\n", round + 1);
            PrintStages(small);
            std::printf("--- round %d: CPU stack / small %.2f, wall stack / small %.2f\n", round + 1,
                        large.cpu / small.cpu, large.wall / small.wall);
            ok = ok && large.ok && small.ok;
        }
        if (ownFolder) {
            std::error_code ec;
            fs::remove_all(setup.folder, ec);
        }
        return ok ? 0 : 1;
    }

    if (multiPageOnly) {
        const bool met = RunMultiPagePass(setup);
        std::printf("\n%s\n", met ? "every goal met" : "some goals MISSED");
        if (ownFolder) {
            std::error_code ec;
            fs::remove_all(setup.folder, ec);
        }
        return 0;
    }

    if (scaleOnly) {
        const bool met = RunScalePass(setup);
        std::printf("\n%s\n", met ? "every goal met" : "some goals MISSED");
        if (ownFolder) {
            std::error_code ec;
            fs::remove_all(setup.folder, ec);
        }
        return 0;
    }

    if (coldOnly) {
        const bool met = RunColdPass(setup, true, true);
        std::printf("\n%s\n", met ? "every goal met" : "some goals MISSED");
        if (ownFolder) {
            std::error_code ec;
            fs::remove_all(setup.folder, ec);
        }
        return 0;
    }
    // The scale pass's 1 x stack is the cold pass's stack.
    bool met = RunColdPass(setup, false, true);
    met = RunScalePass(setup) && met;

    std::printf("\n--- warm figures: every conversion in this process, from settled memory ---\n");
    const double coldWall = RunColdConversion(setup);
    met = RunPass(setup, "warm, all usable CPUs", true, coldWall) && met;

    // The same on two CPUs of the process's mask, as `taskset -c 0,1` would
    // give it: the pools must size themselves by what they may use.
    cpu_set_t original;
    if (PinToTwoCpus(original)) {
        met = RunPass(setup, "warm, pinned to two CPUs", false) && met;
        sched_setaffinity(0, sizeof(original), &original);
    }

    g_settleBytes = std::max<uint64_t>(g_settleBytes, uint64_t(4) << 30);
    met = RunFlatPass(setup, FLAT_DECODE_SCRIPT) && met;

    ProjectIO::Project project = ProjectIO::OpenProject(setup.folder / "converted");
    const bool valid = project.GetStatus() == ProjectIO::PS_VALID;
    std::printf("\nthe project reopens %s; %s\n", valid ? "valid" : "NOT VALID",
                met ? "every goal met" : "some goals MISSED");
    project = ProjectIO::Project();

    if (ownFolder) {
        std::error_code ec;
        fs::remove_all(setup.folder, ec);
    }
    return valid ? 0 : 1;
}
