// lumivox: the command-line host of the engine.
//
//   lumivox convert <input file (one of a numbered series stands for the series; a
//                   CZI, LIF or Imaris/HDF5 file alone), a folder, or a list of files
//                   in the order given>
//                   <output folder> [--name NAME] [--time-series]
//   lumivox info <project>
//   lumivox render <project> --out <picture.png> [--size WxH] [--wait SECONDS] [--render N]
#include "Commands.h"
#include "EngineMessages.h"

#include "lumivox/EngineServices.h"
#include "volumesources/DICOMReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage:\n"
    "  lumivox convert <input file, folder, or list of files in the order given> <output folder>\n"
    "                  [--name NAME] [--time-series]\n"
    "      Converts an image stack into a multi-resolution project in <output folder>/NAME.\n"
    "      One multi-page file gives the z-planes of one time point. Several files are the\n"
    "      z-planes of one time point, in the order given; with --time-series (or when the\n"
    "      files hold several planes each) every file is a time point. NAME defaults to the\n"
    "      first file's name. An existing project of that name is never replaced.\n"
    "      A DICOM series is given as its files (in any order: the planes follow the instance\n"
    "      numbers) or as their folder; the voxel size is the series' spacing in mm.\n"
    "      One file of a numbered series (plane_0007.tif, img9.png) stands for the whole\n"
    "      series, in the order of its numbers; a folder stands for the series of its first\n"
    "      image file (TIFF, PNG, JPEG).\n"
    "      A CZI (.czi), LIF (.lif) or Imaris/HDF5 (.ims, .h5) file, or an ND2 (.nd2) or\n"
    "      Olympus (.oir, .vsi) file where the vendor's reading library is installed, is\n"
    "      given alone and brings its own channels, time points and voxel size (in\n"
    "      micrometres where the file gives one). Of a LIF file holding several images,\n"
    "      the first is converted; the tiles of a CZI file are placed where they lie,\n"
    "      whatever their scene; an Imaris file is read at full resolution.\n"
    "  lumivox info <project>\n"
    "      Prints the size, resolution levels, block size, frames, channels, data type and\n"
    "      voxel size of a project (its folder or its .vxg file).\n"
    "  lumivox render <project> --out <picture.png> [--size WxH] [--render N] [--wait SECONDS]\n"
    "      Draws the project off-screen (OpenGL 4.3 through EGL, no display needed) from a\n"
    "      viewpoint that frames its volume and writes a PNG picture. --size defaults to\n"
    "      1280x720; --render picks the rendering mode (0 emission-absorption, 1 maximum\n"
    "      intensity, 2 iso-surface, 3 slice); --wait bounds the wait for the blocks to\n"
    "      stream in (default 60 s), after which an incomplete view is written with a warning.\n";

int Usage(const char* problem)
{
    if (problem)
        std::fprintf(stderr, "lumivox: %s\n", problem);
    std::fputs(kUsage, problem ? stderr : stdout);
    return problem ? LumivoxCli::EXIT_USAGE : LumivoxCli::EXIT_OK;
}

int ParseConvert(const std::vector<std::string>& args, LumivoxCli::ConvertOptions& options)
{
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            positional.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--time-series") {
            options.timeSeries = true;
        } else if (a == "--name") {
            if (i + 1 >= args.size())
                return Usage("--name needs a value");
            options.name = args[++i];
        } else if (a.compare(0, 7, "--name=") == 0) {
            options.name = a.substr(7);
        } else {
            return Usage(("unknown option " + a).c_str());
        }
    }
    if (positional.size() < 2)
        return Usage("convert needs at least one input file and an output folder");
    options.outputFolder = positional.back();
    positional.pop_back();
    options.inputs = positional;
    return -1;
}

// The largest side --size accepts; the OpenGL in use may allow less, which
// the command checks once it has a context.
constexpr long kMaxPictureSide = 16384;

// A whole number from 1 to max written with digits only: no sign, no
// spaces, no exponent. Short enough that it cannot overflow.
bool ParseCount(const std::string& text, long max, int& value)
{
    if (text.empty() || text.size() > 6)
        return false;
    long number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > max)
        return false;
    value = static_cast<int>(number);
    return true;
}

// "WxH" (or "WXH") with two such numbers of at most kMaxPictureSide.
bool ParsePictureSize(const std::string& text, int& width, int& height)
{
    const size_t x = text.find_first_of("xX");
    return x != std::string::npos && ParseCount(text.substr(0, x), kMaxPictureSide, width) &&
           ParseCount(text.substr(x + 1), kMaxPictureSide, height);
}

int ParseRender(const std::vector<std::string>& args, LumivoxCli::RenderOptions& options)
{
    std::vector<std::string> positional;
    bool optionsEnded = false;
    bool haveOutput = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string name = a;
        std::string value;
        bool hasValue = false;
        if (!optionsEnded && a.compare(0, 2, "--") == 0 && a.size() > 2) {
            if (const size_t equals = a.find('='); equals != std::string::npos) {
                name = a.substr(0, equals);
                value = a.substr(equals + 1);
                hasValue = true;
            }
        }
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (name != "--out" && name != "--size" && name != "--wait" && name != "--render")
            return Usage(("unknown option " + a).c_str());
        if (!hasValue) {
            if (i + 1 >= args.size())
                return Usage((name + " needs a value").c_str());
            value = args[++i];
        }
        if (name == "--out") {
            if (value.empty())
                return Usage("--out needs a file name");
            options.output = value;
            haveOutput = true;
        } else if (name == "--size") {
            if (!ParsePictureSize(value, options.width, options.height))
                return Usage(("--size " + value + " is not WIDTHxHEIGHT with whole numbers from 1 to " +
                              std::to_string(kMaxPictureSide))
                                 .c_str());
        } else if (name == "--render") {
            // The index is checked against the render schemes once they are read.
            if (value == "0")
                options.render = 0;
            else if (!ParseCount(value, 999, options.render))
                return Usage(("--render " + value + " is not a render number (0, 1, 2, ...)").c_str());
        } else if (value == "0") {
            options.waitSeconds = 0;
        } else if (!ParseCount(value, 86400, options.waitSeconds)) {
            return Usage(("--wait " + value + " is not a whole number of seconds up to a day").c_str());
        }
    }
    if (positional.size() != 1)
        return Usage("render needs exactly one project");
    if (!haveOutput)
        return Usage("render needs --out <picture.png>");
    options.project = positional.front();
    return -1;
}

std::FILE* g_results = stdout;

// Keeps the original standard output for results and points the process's
// standard output at nothing: what the engine echoes there (assertion
// texts) reaches the user through EngineMessages when it matters.
void SeparateResults()
{
    std::fflush(stdout);
    const int resultsFd = dup(STDOUT_FILENO);
    const int nothing = open("/dev/null", O_WRONLY);
    if (resultsFd < 0 || nothing < 0)
        return;
    if (std::FILE* results = fdopen(resultsFd, "w")) {
        g_results = results;
        dup2(nothing, STDOUT_FILENO);
    }
    close(nothing);
}

} // namespace

std::FILE* LumivoxCli::Results()
{
    return g_results;
}

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage("no command given");
    const std::string command = args.front();
    args.erase(args.begin());

    if (command == "help" || command == "--help" || command == "-h")
        return Usage(nullptr);

    Lumivox::RegisterEngineServices();

    if (command == "convert") {
        LumivoxCli::ConvertOptions options;
        const int status = ParseConvert(args, options);
        if (status >= 0)
            return status;
        // Every thread the engine starts inherits this mask, so Ctrl-C
        // reaches only the command's own wait and never kills a worker
        // in the middle of a write.
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
        SeparateResults();
        EngineMessages::Install();
        // DCMTK's JPEG decoders are registered once per process.
        DICOMReader::RegisterDecoderCodecs();
        const int result = LumivoxCli::Convert(options);
        DICOMReader::CleanupDecoderCodecs();
        return result;
    }

    if (command == "info") {
        if (args.size() != 1)
            return Usage("info needs exactly one project");
        SeparateResults();
        EngineMessages::Install();
        return LumivoxCli::Info(args.front());
    }

    if (command == "render") {
        LumivoxCli::RenderOptions options;
        const int status = ParseRender(args, options);
        if (status >= 0)
            return status;
        SeparateResults();
        EngineMessages::Install();
        return LumivoxCli::Render(options);
    }

    return Usage(("unknown command " + command).c_str());
}
