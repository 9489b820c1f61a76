// lumivox: the command-line host of the engine.
//
//   lumivox convert <input file (one of a numbered series stands for the series; a
//                   CZI, LIF or Imaris/HDF5 file alone), a folder, or a list of files
//                   in the order given>
//                   <output folder> [--name NAME] [--time-series] [--series N] [--force]
//   lumivox info <project>
//   lumivox mesh import <project> <mesh file>...
//   lumivox mesh export <project> <mesh name>... --out <folder>
//   lumivox render <project> --out <picture.png> [--size WxH] [--wait SECONDS] [--render N]
//                  [--frame N] [--turn DEGREES] [--window [C=]LOW:HIGH]...
//   lumivox view <project> [--attached <project>] [--frames N] [--screenshot out.png] [--shot-size WxH]
//   lumivox launch <command>
//   lumivox serve [--name NAME] [--access-code CODE] [--seconds N]
//   lumivox share <project> [--notes TEXT] [--thumbnail <picture.png>]
//   lumivox --version
#include "Commands.h"
#include "EngineMessages.h"

#include "lumivox/EngineServices.h"
#include "volumesources/DICOMReader.h"

#include "foundation/ProcessHeap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

namespace {

// What each command takes: its synopsis line (shown with a usage error) and
// the text that --help adds.
struct CommandUsage {
    // Matched whole and case-sensitively by FindCommand. The `if` chain in main spells the same
    // names out again, so a renamed command must be changed in both places.
    const char* name;
    // May span several lines. PrintHelp indents the first one by two spaces and adds the final
    // newline, so later lines carry their own indentation and the text ends without a newline.
    const char* synopsis;
    // Printed straight after the synopsis with nothing added behind it, so each text must end with
    // its own newline or the next command's synopsis would run on in the same line.
    const char* details;
};

// Decides which command words main accepts and supplies their help. It holds no code to run: main
// picks the branch by name, and what matches no branch there is parsed as `render`. A new entry
// therefore needs a branch of its own ahead of that point.
const CommandUsage kCommands[] = {
    {"convert",
     "lumivox convert <input file, folder, or list of files in the order given> <output folder>\n"
     "                [--name NAME] [--time-series] [--series N] [--voxel-size X,Y,Z[:UNIT]] [--force]\n"
     "lumivox convert bossdb:COLLECTION/EXPERIMENT/CHANNEL <output folder> --region X,Y,Z:W,H,D\n"
     "                [--name NAME] [--force]",
     "    Converts an image stack into a multi-resolution project in <output folder>/NAME.\n"
     "    One multi-page file gives the z-planes of one time point (an ImageJ hyperstack its\n"
     "    time points, z-planes and channels). Several files are the z-planes of one time\n"
     "    point, in the order given; with --time-series (or when the files hold several planes\n"
     "    each) every file is a time point. NAME defaults to the first file's name.\n"
     "    An existing project of that name is replaced only with --force, and only once the\n"
     "    new one is complete: a run that fails or is stopped keeps it.\n"
     "    A DICOM series is given as its files (in any order: the planes follow the instance\n"
     "    numbers) or as their folder; the voxel size is the series' spacing in mm. A folder\n"
     "    holding several series lists them; --series N converts the N-th of that list.\n"
     "    One file of a numbered series (plane_0007.tif, img9.png) stands for the whole\n"
     "    series, in the order of its numbers; a folder stands for the series of its first\n"
     "    image file (TIFF, PNG, JPEG) in natural name order (img9 before img10).\n"
     "    A CZI (.czi), LIF (.lif) or Imaris/HDF5 (.ims, .h5) file, or an ND2 (.nd2) or\n"
     "    Olympus (.oir, .vsi) file where the vendor's reading library is installed, is\n"
     "    given alone and brings its own channels, time points and voxel size (in\n"
     "    micrometres where the file gives one). Of a LIF file holding several images,\n"
     "    the first is converted; the tiles of a CZI file are placed where they lie,\n"
     "    whatever their scene; an Imaris file is read at full resolution.\n"
     "    A TIFF stack brings the voxel size its ImageJ description (unit, spacing,\n"
     "    resolution) or its OME-XML (PhysicalSizeX/Y/Z) gives. --voxel-size sets the voxel\n"
     "    size, or overrides the one the files give; its UNIT (um, nm, mm, ...) keeps the\n"
     "    files' unit when left out (\"pixel\" when they give none).\n"
     "    A file of the series that cannot be read, or that differs in size or type from\n"
     "    the first, stops the conversion with its name; so does a file cut short, and a\n"
     "    stack of more than four channels: no plane or channel is dropped.\n"
     "    A bossdb: source is a channel of an experiment on the BossDB service that the\n"
     "    settings name (bossDbApiAddress, bossDbToken); --region gives the first voxel and\n"
     "    the extent of the part to convert. NAME defaults to EXPERIMENT; the voxel size is\n"
     "    the experiment's.\n"},
    {"info", "lumivox info <project>",
     "    Prints the size, resolution levels, block size, frames, channels, data type and\n"
     "    voxel size of a project (its folder or its .vxg file), and its meshes with their\n"
     "    vertex and triangle counts. Changes nothing in it.\n"},
    {"mesh",
     "lumivox mesh import <project> <mesh file>...\n"
     "lumivox mesh export <project> <mesh name>... --out <folder>",
     "    import stores OBJ (with their material textures), ngmesh (.ng) and STEP (.stp,\n"
     "    .step) files in the project, each as a mesh named after its file; Ctrl-C stops\n"
     "    after the current file.\n"
     "    export writes the named meshes (as info lists them) as OBJ files into the folder,\n"
     "    each named after its mesh with the extension \".obj\".\n"},
    {"render",
     "lumivox render <project> --out <picture.png> [--size WxH] [--render N] [--wait SECONDS]\n"
     "               [--frame N] [--turn DEGREES] [--window [C=]LOW:HIGH]...\n"
     "               [--dvid-slice X,Y,Z:W,H]",
     "    Draws the project off-screen (OpenGL 4.3 through EGL, no display needed) from a\n"
     "    viewpoint that frames its volume and writes a PNG picture. --size defaults to\n"
     "    1280x720; --render picks the rendering mode (0 emission-absorption, 1 iso-surface,\n"
     "    2 maximum intensity, 3 slice: the middle plane); by default the project's own,\n"
     "    the slice for a one-plane picture; --wait bounds the wait for the blocks to\n"
     "    stream in (default 60 s), after which an incomplete view is written with a warning.\n"
     "    --frame draws time point N (from 0; default 0); --turn turns the viewpoint by\n"
     "    DEGREES about the picture's vertical axis (90 looks at the volume's side).\n"
     "    A project without stored display settings is drawn with the automatic window of\n"
     "    its histogram, per channel (an 8-bit RGB picture in its own colours, each channel\n"
     "    0 to 255). --window LOW:HIGH sets the window by hand, in the source's values\n"
     "    (those `info` maps the stored ones to, e.g. a CT's Hounsfield units; LOW black,\n"
     "    HIGH full brightness, either within or beyond the data's range); --window C=LOW:HIGH\n"
     "    sets it for channel C (1 to 4) only. --dvid-slice also shows the slice of the project's remote\n"
     "    DVID volume normal to z, centred at voxel X,Y,Z of that volume, W x H pixels (each\n"
     "    side 1 to the setting dvidSliceMaxSide), waiting for it as for the blocks. The remote\n"
     "    volume's voxels are the project's (voxel 0,0,0 at the volume's lower corner): each\n"
     "    pixel is drawn over the voxel it comes from, as an opaque plane in the scene, in the\n"
     "    remote grey values as they are (no window). A server that cannot be reached shows a\n"
     "    checkerboard; a block that cannot be decoded is named on a \"DVID Error\" line and\n"
     "    left black. Changes nothing in the project.\n"},
    {"view",
     "lumivox view <project> [--attached <project>] [--frames N] [--screenshot <picture.png>]\n"
     "             [--shot-size WxH] [--input <script>] [--tutorial]\n"
     "             [--join ADDRESS[:PORT] [--access-code CODE]]\n"
     "lumivox view --library <folder> [--frames N] [--screenshot <picture.png>] [--shot-size WxH]\n"
     "             [--input <script>] [--tutorial]",
     "    Opens the project in a window (an X display is needed) with a free-flight camera.\n"
     "    Right-drag turns the volume, the wheel zooms it; hold left Shift for a cut plane\n"
     "    through its centre (drag turns it, wheel moves it, space flips it); N shows or\n"
     "    hides the room. A project without display settings opens through the automatic\n"
     "    window of its data.\n"
     "    --attached opens a second project beside it; --frames ends after N frames;\n"
     "    --screenshot runs until the view has loaded (or N frames, or 40 s after the\n"
     "    --input script) and then writes an off-screen picture of --shot-size (default\n"
     "    1280x720). Changes nothing in the project; one on a read-only folder opens read-only.\n"
     "    While it runs it takes launch commands (see launch) and prints the links it receives.\n"
     "    --library fills the projects library with the projects in the folder and starts with\n"
     "    none open: Control opens the library, a click on a project opens it.\n"
     "    --input plays scripted desktop input: a script of one step a line, \"F KIND ARGUMENTS\",\n"
     "    played before frame F (from 0; empty lines and lines starting with # are skipped):\n"
     "      F key-press KEY, F key-release KEY\n"
     "                                  a key, by its name or its code (see KEY below)\n"
     "      F click X Y, F press X Y, F move X Y, F release X Y\n"
     "                                  the pointer at window pixel (X, Y) and the left button\n"
     "      F right-press X Y, F right-release X Y\n"
     "                                  the right button (a drag turns the project)\n"
     "      F click-element NAME        a click on that element of the open menu (NAME is the\n"
     "                                  rest of the line)\n"
     "      F press-element NAME FX FY, F move-element NAME FX FY, F release-element NAME FX FY\n"
     "                                  the pointer on that element, FX FY fractions of it from\n"
     "                                  its top left (0.5 0.5 its centre)\n"
     "      F click-selector NAME       a click on the VR device panel; prints its state\n"
     "      F print-label NAME          prints the text of that label of the open menu\n"
     "      F print-menus               prints the menu stack and the open project\n"
     "      F print-opacity-anchors     prints the project's opacity anchors (position, opacity)\n"
     "      F print-placement           prints the project's placement beside the one the\n"
     "                                  shared world state holds\n"
     "      F slide N                   shows slide N of the active slides on the room's screen\n"
     "      F print-screen              prints the screen's state, picture size and middle pixel\n"
     "      F tap-panel N               taps the Nth panel of the image arc on show\n"
     "      F print-panels              prints the panels on show (* the highlighted one)\n"
     "      F drone on, F drone off     switches the studio camera on (from the next frame) or off\n"
     "      F teleprompter NAME TEXT    makes the teleprompter script NAME (TEXT is the rest of\n"
     "                                  the line), shows it and turns the teleprompter on\n"
     "      F print-teleprompter        prints the teleprompter's script, size and lit rows\n"
     "      F print-avatars             prints how each other user of the session is drawn\n"
     "                                  (model, downloading, loading, figure)\n"
     "      F wait-avatars              holds the steps after it until every other user is\n"
     "                                  drawn with a model, then prints the same\n"
     "      F print-strokes             prints the drawing strokes each user's list holds\n"
     "                                  (node counts)\n"
     "      F wait-strokes N [NODES]    holds the steps after it until the lists hold N strokes\n"
     "                                  in all (and at least NODES nodes), then prints the same\n"
     "      F shot FILE                 prints the menu stack, the open project and its sliders\n"
     "                                  and writes an off-screen picture of --shot-size, as the\n"
     "                                  end of the run does, once the view has loaded\n"
     "      F window-shot FILE          writes the window as shown, once the view has loaded\n"
     "      F capture-key-frames NAME   makes a movie of the key frames as the key-frame tool\n"
     "                                  does, NAME.mp4 in the videos folder; prints its path\n"
     "      F auto-count                starts an automatic count of the open volume\n"
     "    KEY is a key's name (letter case does not count): a letter A to Z, Backspace, Shift,\n"
     "    Space, Left, Right, Up, Down, Control (the menu), RightControl, Escape, Comma, Period,\n"
     "    Grave, PageUp, PageDown, F1 to F12, Keypad1 to Keypad9 (LeftShift, LeftControl, Ctrl\n"
     "    and Esc also do); or the application's own code of the key (3 to 64: N is 27,\n"
     "    Control 36). The room's progress bar shows on the output: \"progress: TITLE\" as it\n"
     "    opens, \"progress N%\" as it moves, \"progress closed\".\n"
     "    --tutorial runs the first-use tour of the head set's controllers from its first step.\n"
     "    --join joins the session server at ADDRESS (dotted IPv4) on UDP port PORT (default\n"
     "    the serverUDPPort setting, 80) with --access-code CODE, and prints the client's\n"
     "    \"C: \" lines. The project opens through the session: a session showing a project is\n"
     "    followed, an empty one is given this project; a server that does not answer within\n"
     "    10 s or goes away leaves the view running alone.\n"},
    {"serve", "lumivox serve [--name NAME] [--access-code CODE] [--seconds N]",
     "    Runs a session server on this machine: UDP port serverUDPPort (80) and TCP ports\n"
     "    serverTCPBasePort (27028) + 0 to 31, from the settings. Clients on the local network\n"
     "    find it by discovery under NAME (default: the login name), with the access code CODE,\n"
     "    and join it (`lumivox view <project> --join ADDRESS`). Prints the server's \"S: \" lines;\n"
     "    after N seconds (exit 0) or Ctrl-C (exit 130) prints the clients it had. A port that\n"
     "    cannot be bound is named and ends it at once (exit 1).\n"},
    {"share", "lumivox share <project> [--notes TEXT] [--thumbnail <picture.png>]",
     "    Publishes the project (its folder or its .vxg file) on the data-sharing service: packs\n"
     "    the block file with its database, uploads it and the thumbnail to the storage the\n"
     "    upload service (setting uploadServiceAddress) names, and prints the address of the\n"
     "    sharing site's form (setting shareFrontEndAddress) that completes the entry. --notes\n"
     "    are cut to 700 bytes. Exit 1 when a file cannot be packed, read or stored (the form\n"
     "    then asks for it), 130 after Ctrl-C.\n"},
    {"launch", "lumivox launch <command>",
     "    Hands a launch command to the running `lumivox view` of this user: \"a:b:CODE\" joins\n"
     "    the private server of access code CODE, \"a:b:specivault:...\" opens a data-sharing link.\n"
     "    Only the same user's application is reached, through a socket in the user's private\n"
     "    runtime folder ($XDG_RUNTIME_DIR/lumivox, else /tmp/lumivox-UID).\n"},
};

// Gives a pointer into kCommands, which lives as long as the process, or null for a name the table
// lacks. PrintHelp relies on getting the table's own entry and not a copy of it.
const CommandUsage* FindCommand(const std::string& name)
{
    for (const CommandUsage& command : kCommands)
        if (name == command.name)
            return &command;
    return nullptr;
}

// With `only` null the whole table is printed, followed by the lines for --version and --help.
// Otherwise `only` must point into kCommands, because the entry is recognised by its address. Main
// passes standard output here, since help that was asked for is a result and not an error.
void PrintHelp(std::FILE* stream, const CommandUsage* only)
{
    std::fputs("usage:\n", stream);
    for (const CommandUsage& command : kCommands) {
        // Compares addresses, not names: a copy of an entry would match nothing and leave just the
        // "usage:" line.
        if (only && only != &command)
            continue;
        std::fprintf(stream, "  %s\n%s", command.synopsis, command.details);
    }
    if (!only)
        std::fputs("  lumivox --version\n"
                   "  lumivox <command> --help\n",
                   stream);
}

// A wrong command line: the problem on one line, then where the usage is.
int UsageError(const char* command, const std::string& problem)
{
    // `command` may be null, when no valid command is known yet; the hint then names the general
    // help and not that of one command. Everything goes to standard error, so a script reading the
    // results sees none of it.
    std::fprintf(stderr, "lumivox: %s\n", problem.c_str());
    if (command)
        std::fprintf(stderr, "(usage: lumivox %s --help)\n", command);
    else
        std::fputs("(usage: lumivox --help)\n", stderr);
    // The parsers hand this code up unchanged, and main stops on any status of 0 or more. It must
    // therefore stay distinct from the -1 that means "parsed, go on".
    return LumivoxCli::EXIT_USAGE;
}

// Whether the arguments ask for the command's help.
bool AsksForHelp(const std::vector<std::string>& args)
{
    // Runs in main before the command's own parser, so a request for help wins over missing or
    // wrong arguments. Words are looked at without knowing which are option values: `render p
    // --out -h` prints the help. After "--" nothing counts, so `launch -- --help` sends the text
    // "--help".
    for (const std::string& a : args) {
        if (a == "--")
            return false;
        if (a == "--help" || a == "-h")
            return true;
    }
    return false;
}

// The largest side --size accepts; the OpenGL in use may allow less, which
// the command checks once it has a context.
constexpr long kMaxPictureSide = 16384;

// A whole number from 1 to max written with digits only: no sign, no
// spaces, no exponent. Short enough that it cannot overflow.
bool ParseCount(const std::string& text, long max, int& value)
{
    // Six digits reach at most 999999, which fits both the `long` used for the sum and the `int`
    // handed back. Leading zeros count towards the length but not the value: "0042" gives 42.
    if (text.empty() || text.size() > 6)
        return false;
    long number = 0;
    // Checking each character by hand keeps out what the library parsers would let through, such
    // as "+5", " 5" or "1e3". For "720" the sum goes 7, 72, 720.
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    // Zero is refused here, so callers for which 0 has a meaning (--render, --frame, --wait)
    // compare the text with "0" first. `value` is written after this check and keeps its old
    // content on failure.
    if (number < 1 || number > max)
        return false;
    value = static_cast<int>(number);
    return true;
}

// A finite decimal number of degrees of at most a full turn each way.
bool ParseDegrees(const std::string& text, float& degrees)
{
    // strtod skips leading white space without saying so, which is why it is refused beforehand.
    // The cast matters: isspace is undefined for a negative char, as a byte above 127 can be.
    if (text.empty() || text.size() > 16 || std::isspace(static_cast<unsigned char>(text.front())))
        return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // `end` must have reached the end of the text, which refuses "90deg" and also "abc", where
    // strtod stops at the start. The isfinite test is for "inf" and "nan", which strtod accepts as
    // numbers. Both -360 and 360 are still allowed.
    if (end != text.c_str() + text.size() || !std::isfinite(value) || std::fabs(value) > 360.0)
        return false;
    degrees = static_cast<float>(value);
    return true;
}

// "WxH" (or "WXH") with two such numbers of at most kMaxPictureSide.
bool ParsePictureSize(const std::string& text, int& width, int& height)
{
    // Splits at the first x: "1280x720" gives "1280" and "720". A missing side becomes an empty
    // text and a further x lands in the second part, and ParseCount refuses both. `width` may
    // already be set when the height fails, so the caller must go by the result.
    const size_t x = text.find_first_of("xX");
    return x != std::string::npos && ParseCount(text.substr(0, x), kMaxPictureSide, width) &&
           ParseCount(text.substr(x + 1), kMaxPictureSide, height);
}

// A finite decimal number, the whole text.
// "A.B.C.D" or "A.B.C.D:PORT": four numbers from 0 to 255 and a port from 1.
bool ParseJoinAddress(const std::string& text, uint32_t& address, uint16_t& port)
{
    // Without a colon the position is npos and the substr below takes the whole text as the host.
    const size_t colon = text.find(':');
    const std::string host = text.substr(0, colon);
    // Port 0 tells the caller that no port was given. It cannot be confused with a typed one,
    // since ParseCount starts at 1.
    port = 0;
    if (colon != std::string::npos) {
        int value = 0;
        if (!ParseCount(text.substr(colon + 1), 65535, value))
            return false;
        port = static_cast<uint16_t>(value);
    }
    address = 0;
    size_t start = 0;
    // Cuts the host into four pieces at the dots; the last piece runs to the end of the host. In
    // "1.2.3.4.5" the fourth piece is therefore "4.5", and the digit check below refuses it for
    // its dot.
    for (int octet = 0; octet < 4; ++octet) {
        const size_t dot = octet < 3 ? host.find('.', start) : host.size();
        // Refuses a host with too few dots, an empty piece as in "1..2.3", and a piece of more
        // than three characters.
        if (dot == std::string::npos || dot == start || dot - start > 3)
            return false;
        const std::string number = host.substr(start, dot - start);
        // The digit test must come first: with one to three digits assured, std::stoi can neither
        // throw nor overflow. Leading zeros are read as decimal, so "010" is 10.
        if (number.find_first_not_of("0123456789") != std::string::npos || std::stoi(number) > 255)
            return false;
        address = (address << 8) | static_cast<uint32_t>(std::stoi(number));
        start = dot + 1;
    }
    return start == host.size() + 1;
}

// Reads the whole text with strtod, so "1e3" and "-0.5" are numbers while "5 " and "5um" are not.
// `value` is written even when the text is refused, so use it only after true.
bool ParseNumber(const std::string& text, double& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success. Without this reset an
    // error left by an earlier call would make a good number look bad.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // A text such as "1e999" is consumed to its end and gives infinity with errno set, so the
    // position alone does not prove a usable number.
    return end == text.c_str() + text.size() && errno == 0 && std::isfinite(value);
}

// "LOW:HIGH" or "C=LOW:HIGH" (C the channel from 1 to 4), LOW below HIGH.
bool ParseWindow(const std::string& text, LumivoxCli::WindowOption& window)
{
    std::string range = text;
    // -1 stands for "every channel", which is how OverrideWindows reads a negative channel.
    window.channel = -1;
    if (const size_t equals = text.find('='); equals != std::string::npos) {
        int channel = 0;
        // Four is also the number of channels OverrideWindows fills. An empty text before the
        // equals sign fails here too, so "=10:200" is refused.
        if (!ParseCount(text.substr(0, equals), 4, channel))
            return false;
        // Channels are counted from 1 on the command line and from 0 inside: "2=10:200" gives
        // channel 1 with the range "10:200".
        window.channel = channel - 1;
        range = text.substr(equals + 1);
    }
    // The colon that separates, not one of a negative number's signs.
    const size_t colon = range.find(':');
    // The strict comparison refuses a window of no width as well as a reversed one. These are
    // values of the source; if the project's scale is negative the order turns round later, and
    // OverrideWindows swaps the ends then. A second colon fails in ParseNumber, as "2:3" is not a
    // number as a whole.
    return colon != std::string::npos && ParseNumber(range.substr(0, colon), window.low) &&
           ParseNumber(range.substr(colon + 1), window.high) && window.low < window.high;
}

bool EndsWithPNG(const std::string& path)
{
    // Keeps size() - 4 from wrapping round below, since size() is unsigned.
    if (path.size() < 4)
        return false;
    // A copy is lowered for the comparison, so "A.PNG" passes and the caller's path keeps its
    // spelling.
    std::string extension = path.substr(path.size() - 4);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".png" && path.find_last_of('/') + 5 <= path.size();
}

// Walks a command's arguments: options ("--name VALUE" or "--name=VALUE",
// flags without a value) and positional arguments, "--" ending the options.
// `takesValue` tells which options have a value; `apply` takes each option
// and returns an empty text or the problem with it.
template <typename TakesValue, typename Apply>
int ParseArguments(const char* command, const std::vector<std::string>& args, std::vector<std::string>& positional,
                   TakesValue takesValue, Apply apply)
{
    // Returns -1 when every argument was taken and an exit code otherwise, after the problem has
    // been printed. Options and positional arguments may be mixed in any order, so checks that
    // involve several of them belong after this call, not in `apply`.
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An empty argument and a lone "-" count as positional, as does everything after "--".
        // That is the way to pass a project or file whose name starts with a dash.
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = a;
        std::string value;
        bool hasValue = false;
        // Only the first equals sign splits, and only in words that start with two dashes:
        // `--window=2=10:200` becomes the option --window with the value "2=10:200", which
        // ParseWindow then splits again.
        if (const size_t equals = a.find('='); a.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = a.substr(0, equals);
            value = a.substr(equals + 1);
            hasValue = true;
        }
        // The answer is 1 for an option with a value, 0 for a flag and -1 for an unknown name.
        // `apply` is reached only for names that pass this, so its last branch can go without a
        // name test.
        const int wanted = takesValue(name);
        if (wanted < 0)
            return UsageError(command, "unknown option " + a);
        if (wanted == 0 && hasValue)
            return UsageError(command, name + " takes no value");
        // The next word is taken as it stands, even when it starts with a dash; this is what lets
        // `--turn -45` work. The index moves on with it, so the loop does not see the value again
        // as an argument of its own.
        if (wanted == 1 && !hasValue) {
            if (i + 1 >= args.size())
                return UsageError(command, name + " needs a value");
            value = args[++i];
        }
        // Options are applied in the order given and the first problem ends the walk. A repeated
        // option therefore replaces its earlier value, unless the handler collects them, as
        // --window does.
        if (const std::string problem = apply(name, value); !problem.empty())
            return UsageError(command, problem);
    }
    // No exit code yet. The callers test for `>= 0` and carry on with their own checks.
    return -1;
}

// A command of exactly one argument (`what`) and no options.
int ParseOneArgument(const char* command, const std::vector<std::string>& args, const char* what, std::string& value)
{
    // Every option name is answered with -1, so any word starting with a dash is an unknown option
    // and the second callback is not reached. A launch command that starts with a dash has to
    // follow "--".
    std::vector<std::string> positional;
    const int status = ParseArguments(
        command, args, positional, [](const std::string&) { return -1; },
        [](const std::string&, const std::string&) { return std::string(); });
    if (status >= 0)
        return status;
    // Zero arguments and two or more get the same message. A name with spaces that was not quoted
    // ends up here, as the shell splits it into several words.
    if (positional.size() != 1)
        return UsageError(command, std::string(command) + " needs exactly one " + what);
    value = positional.front();
    return -1;
}

int ParseConvert(const std::vector<std::string>& args, LumivoxCli::ConvertOptions& options)
{
    std::vector<std::string> positional;
    // Remembered apart from the values, because whether --region is allowed depends on the source,
    // which is known only once all arguments have been walked.
    bool region = false;
    const int status = ParseArguments(
        "convert", args, positional,
        [](const std::string& name) {
            // This list and the branches of the next callback belong together. An option added
            // here without a branch there would fall through to the last one and be parsed as a
            // series number.
            if (name == "--name" || name == "--series" || name == "--voxel-size" || name == "--region")
                return 1;
            return name == "--time-series" || name == "--force" ? 0 : -1;
        },
        [&options, &region](const std::string& name, const std::string& value) -> std::string {
            if (name == "--region") {
                // The parser fills both the offset and the size. The flag is set only after it has
                // succeeded, so a refused region does not count as given.
                if (!LumivoxCli::ParseRegion(value, options.regionOffset, options.regionSize))
                    return "--region " + value + " is not X,Y,Z:W,H,D (the first voxel from 0 and the extent "
                                                 "from 1, whole numbers)";
                region = true;
            } else if (name == "--time-series")
                options.timeSeries = true;
            else if (name == "--force")
                options.force = true;
            else if (name == "--name")
                options.name = value;
            else if (name == "--voxel-size") {
                if (!LumivoxCli::ParseVoxelSize(value, options.voxelSize, options.voxelUnit))
                    return "--voxel-size " + value + " is not three lengths above 0 with an optional unit "
                                                     "(X,Y,Z or X,Y,Z:UNIT, as 0.5,0.5,2:um)";
            }
            else if (!ParseCount(value, 99999, options.series))
                return "--series " + value + " is not a series number (1, 2, ...)";
            // An empty text tells ParseArguments that the option was accepted.
            return {};
        });
    if (status >= 0)
        return status;
    // The last positional argument is the output folder, so with only one there would be a folder
    // and no input.
    if (positional.size() < 2)
        return UsageError("convert", "convert needs at least one input file and an output folder");
    // Take the folder off the end before the rest is looked at. What remains are the inputs in the
    // order given, which matters for files listed as z-planes or time points.
    options.outputFolder = positional.back();
    positional.pop_back();
    // A bossdb: source is recognised only when it is the sole input; among several inputs the text
    // is passed on like any file name.
    if (positional.size() == 1 && LumivoxCli::IsBossDBSource(positional.front())) {
        if (!LumivoxCli::ParseBossDBSource(positional.front(), options.bossdb))
            return UsageError("convert", positional.front() +
                                             " is not bossdb:COLLECTION/EXPERIMENT/CHANNEL (three names)");
        if (!region)
            return UsageError("convert", "a bossdb: source needs --region X,Y,Z:W,H,D");
        // These checks read the options' values and not flags: a series number of 0 and a voxel
        // size that is not above 0 stand for "not given". Both typed values start above 0, so the
        // two cases cannot be mixed up.
        if (options.timeSeries || options.series != 0 || options.voxelSize.x > 0.0f)
            return UsageError("convert", "a bossdb: source takes only --region, --name and --force");
        // `inputs` is left untouched for this kind of source; `bossdb`, `regionOffset` and
        // `regionSize` describe it instead.
        return -1;
    }
    // Refused and not ignored, since otherwise a user who expects a part of the files would get a
    // conversion of all of them.
    if (region)
        return UsageError("convert", "--region is for a bossdb: source");
    options.inputs = positional;
    return -1;
}

// "X,Y,Z:W,H": whole numbers, the centre within 32 bits, the sides from 1
// (their upper bound is a setting, checked once the settings are read).
bool ParseDVIDSlice(const std::string& value, LumivoxCli::RenderOptions& options)
{
    // Wider than the 32 bits the options hold, so that a number beyond them can be seen and
    // refused before it is narrowed.
    long long numbers[5];
    // The separator expected after each number. The '\0' behind the fifth means "up to the end of
    // the text". For "100,200,30:512,256" the pieces are 100, 200 and 30 for the centre, then 512
    // and 256 for the sides.
    const char separators[5] = {',', ',', ':', ',', '\0'};
    size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        const size_t end = separators[i] ? value.find(separators[i], at) : value.size();
        // Refuses a missing separator and an empty number, so "1,2,:4,4" fails at its third piece.
        if (end == std::string::npos || end == at)
            return false;
        const std::string part = value.substr(at, end - at);
        size_t used = 0;
        // std::stoll throws both for text without a number and for one beyond 64 bits. Both are
        // just a wrong value here, and the caller words the message.
        try {
            numbers[i] = std::stoll(part, &used, 10);
        } catch (const std::exception&) {
            return false;
        }
        // `used` is how many characters were read; anything left over, as in "12px", refuses the
        // text. Negative numbers pass at this point, since the centre may have them.
        if (used != part.size() || numbers[i] < INT32_MIN || numbers[i] > INT32_MAX)
            return false;
        at = end + 1;
    }
    // The upper bound of 1073741823 is half of what an int holds, so that twice a side still fits
    // in one.
    if (numbers[3] < 1 || numbers[4] < 1 || numbers[3] > INT32_MAX / 2 || numbers[4] > INT32_MAX / 2)
        return false;
    // Nothing is stored before all five numbers have passed, so a refused text leaves the options
    // as they were.
    options.dvidSlice = true;
    for (int i = 0; i < 3; ++i)
        options.dvidCentre[i] = static_cast<int>(numbers[i]);
    options.dvidWidth = static_cast<int>(numbers[3]);
    options.dvidHeight = static_cast<int>(numbers[4]);
    return true;
}

int ParseRender(const std::vector<std::string>& args, LumivoxCli::RenderOptions& options)
{
    std::vector<std::string> positional;
    // Set only once a name has been accepted. --out is required, and this is what the check after
    // the walk goes by.
    bool haveOutput = false;
    const int status = ParseArguments(
        "render", args, positional,
        [](const std::string& name) {
            return name == "--out" || name == "--size" || name == "--wait" || name == "--render" ||
                           name == "--window" || name == "--frame" || name == "--turn" || name == "--dvid-slice"
                       ? 1
                       : -1;
        },
        [&](const std::string& name, const std::string& value) -> std::string {
            if (name == "--out") {
                if (value.empty())
                    return "--out needs a file name";
                // The picture is written as PNG whatever its name, so another extension is refused
                // here and not quietly given PNG content.
                if (!EndsWithPNG(value))
                    return "--out " + value + " does not end in \".png\": the picture is written as PNG";
                options.output = value;
                haveOutput = true;
            } else if (name == "--size") {
                if (!ParsePictureSize(value, options.width, options.height))
                    return "--size " + value + " is not WIDTHxHEIGHT with whole numbers from 1 to " +
                           std::to_string(kMaxPictureSide);
            } else if (name == "--render") {
                // The index is checked against the render schemes once they are read.
                if (value == "0")
                    options.render = 0;
                else if (!ParseCount(value, 999, options.render))
                    return "--render " + value + " is not a render number (0, 1, 2, ...)";
            } else if (name == "--frame") {
                // The number is checked against the project's time points once it is open.
                if (value == "0")
                    options.frame = 0;
                else if (!ParseCount(value, 999999, options.frame))
                    return "--frame " + value + " is not a time point number (0, 1, 2, ...)";
            } else if (name == "--turn") {
                if (!ParseDegrees(value, options.turnDegrees))
                    return "--turn " + value + " is not a number of degrees (such as 90 or -45.5)";
            } else if (name == "--window") {
                LumivoxCli::WindowOption window;
                if (!ParseWindow(value, window))
                    return "--window " + value + " is not LOW:HIGH or C=LOW:HIGH (C a channel from 1 to 4, "
                                                 "LOW below HIGH, in the data's values)";
                // Windows add up in the order given. OverrideWindows goes through such a list from
                // front to back and the later entry wins for a channel: 0:255 followed by 2=10:200
                // leaves 10 to 200 on the second channel and 0 to 255 on the others.
                options.windows.push_back(window);
            } else if (name == "--dvid-slice") {
                if (!ParseDVIDSlice(value, options))
                    return "--dvid-slice " + value + " is not X,Y,Z:W,H (whole numbers, W and H from 1)";
            } else if (value == "0") {
                // What is left is --wait. Zero is tested apart because ParseCount starts at 1; the
                // 86400 below is the seconds of one day (24 x 60 x 60).
                options.waitSeconds = 0;
            } else if (!ParseCount(value, 86400, options.waitSeconds)) {
                return "--wait " + value + " is not a whole number of seconds up to a day";
            }
            return {};
        });
    if (status >= 0)
        return status;
    // Checked ahead of --out, so a bare `lumivox render` complains about the project first.
    if (positional.size() != 1)
        return UsageError("render", "render needs exactly one project");
    if (!haveOutput)
        return UsageError("render", "render needs --out <picture.png>");
    options.project = positional.front();
    return -1;
}

int ParseView(const std::vector<std::string>& args, LumivoxCli::ViewOptions& options)
{
    std::vector<std::string> positional;
    // --access-code may come before --join on the command line, so whether the two go together can
    // be judged only after the walk.
    bool haveCode = false;
    const int status = ParseArguments(
        "view", args, positional,
        [](const std::string& name) {
            // --shot-size has no name test in the next callback: it is the last branch there. A
            // new option with a value needs its branch ahead of that one.
            return name == "--attached" || name == "--frames" || name == "--screenshot" || name == "--shot-size" ||
                           name == "--library" || name == "--input" || name == "--join" || name == "--access-code"
                       ? 1
                   : name == "--tutorial" ? 0
                                          : -1;
        },
        [&options, &haveCode](const std::string& name, const std::string& value) -> std::string {
            if (name == "--tutorial") {
                options.tutorial = true;
            } else if (name == "--attached") {
                options.attached = value;
            } else if (name == "--library") {
                options.library = value;
            } else if (name == "--input") {
                options.input = value;
            } else if (name == "--join") {
                // A port left out comes back as 0 and is passed on like that; the help text names
                // the setting that takes its place.
                if (!ParseJoinAddress(value, options.joinAddress, options.joinPort))
                    return "--join " + value + " is not ADDRESS[:PORT], a dotted IPv4 address and a port from 1 to 65535";
                options.join = true;
            } else if (name == "--access-code") {
                // An empty code would look the same as none given in `accessCode`, so it is
                // refused at once.
                if (value.empty())
                    return "--access-code needs a code that is not empty";
                options.accessCode = value;
                haveCode = true;
            } else if (name == "--frames") {
                if (!ParseCount(value, 1000000, options.frames))
                    return "--frames " + value + " is not a whole number from 1";
            } else if (name == "--screenshot") {
                if (!EndsWithPNG(value))
                    return "--screenshot " + value + " does not end in \".png\": the picture is written as PNG";
                options.screenshot = value;
            } else if (!ParsePictureSize(value, options.shotWidth, options.shotHeight)) {
                return "--shot-size " + value + " is not WIDTHxHEIGHT with whole numbers from 1 to " +
                       std::to_string(kMaxPictureSide);
            }
            return {};
        });
    if (status >= 0)
        return status;
    // Refused and not ignored, since a code without a server to join would have no effect and the
    // user would not learn of it.
    if (haveCode && !options.join)
        return UsageError("view", "--access-code goes with --join");
    // With a library the view starts without a project, so `project` stays empty and both a
    // positional project and --attached are refused. An empty folder name counts as no --library
    // at all, and the check for one project below applies.
    if (!options.library.empty()) {
        if (!positional.empty() || !options.attached.empty())
            return UsageError("view", "view takes a project or --library, not both");
        return -1;
    }
    if (positional.size() != 1)
        return UsageError("view", "view needs exactly one project");
    options.project = positional.front();
    return -1;
}

// The stream for a command's results. It is plain standard output until SeparateResults replaces
// it, and stays so when that fails or is not called, as for `launch`.
std::FILE* g_results = stdout;

// Keeps the original standard output for results and points the process's
// standard output at nothing: what the engine echoes there (assertion
// texts) reaches the user through EngineMessages when it matters.
void SeparateResults()
{
    // Text still in the buffer would otherwise be flushed after the switch and vanish into
    // /dev/null.
    std::fflush(stdout);
    const int resultsFd = dup(STDOUT_FILENO);
    const int nothing = open("/dev/null", O_WRONLY);
    // Failing here is not an error for the user: results keep going to standard output, merely
    // together with whatever the engine writes there.
    if (resultsFd < 0 || nothing < 0)
        return;
    // The new stream must exist before descriptor 1 is redirected. The other way round, a failing
    // fdopen would leave the results with nowhere to go. The stream stays open for the whole run,
    // and a normal exit flushes it.
    if (std::FILE* results = fdopen(resultsFd, "w")) {
        g_results = results;
        // Replaces the descriptor and not just the `stdout` object, so libraries that write to
        // descriptor 1 directly are silenced as well.
        dup2(nothing, STDOUT_FILENO);
    }
    // Descriptor 1 now refers to /dev/null on its own, so this extra one is no longer needed.
    close(nothing);
}

// Every thread the engine starts inherits this mask, so Ctrl-C (or SIGTERM)
// reaches only the command's own wait and never kills a worker in the
// middle of a write.
void BlockInterruptSignals()
{
    // Must run on the main thread before a command starts its threads, as a thread takes over the
    // mask of the one that creates it. RunUnlessInterrupted depends on it too: sigtimedwait picks
    // up signals that are blocked and pending, while an unblocked SIGINT would end the process by
    // default. Main calls it for convert, mesh, serve and share.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigaddset(&interrupt, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
}

} // namespace

// Ask for the stream at each use. A copy of the pointer taken before SeparateResults would be
// `stdout`, whose output goes nowhere afterwards.
std::FILE* LumivoxCli::Results()
{
    return g_results;
}

// Hands back the exit code so that a command can print and leave in one statement, `return
// Fail(...)`. The message needs no prefix and no newline of its own.
int LumivoxCli::Fail(const std::string& message)
{
    std::fprintf(stderr, "lumivox: %s\n", message.c_str());
    return EXIT_FAILED;
}

// `what` is the subject of the second half of the sentence, so it has to read well before "runs
// without sound". This is a notice only: nothing is returned and the command goes on.
void LumivoxCli::SayNoAudioDevice(const char* what)
{
    std::fprintf(stderr, "lumivox: no audio device found; %s runs without sound\n", what);
}

// Runs `work` on a thread of its own while the calling thread waits for signals, and returns once
// `work` has. SIGINT and SIGTERM must already be blocked. `stop` runs on the calling thread at the
// same time as `work`, so what they share needs synchronising. An exception leaving `work` would
// terminate the process.
bool LumivoxCli::RunUnlessInterrupted(const std::function<void()>& work, const std::function<void(bool)>& stop)
{
    // Shared with the thread by reference, which is valid because the join below comes before this
    // function returns.
    std::atomic<bool> finished{false};
    std::thread thread([&] {
        work();
        finished.store(true);
    });
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigaddset(&interrupt, SIGTERM);
    bool interrupted = false;
    while (!finished.load()) {
        // 50 million nanoseconds, or 50 ms. The wait has to be short, because the end of the work
        // does not wake it: up to this long can pass before `finished` is looked at again.
        const timespec wait{0, 50 * 1000 * 1000};
        // Gives the number of the signal taken, or -1 when the time runs out. A signal that
        // arrived before this call is still pending and is delivered at once.
        const int received = sigtimedwait(&interrupt, nullptr, &wait);
        // True for a single round, the one that sees the first signal. `stop` is called with true
        // then and with false in each later round, so it can print its message once and still
        // repeat the request. A second Ctrl-C changes nothing.
        const bool first = (received == SIGINT || received == SIGTERM) && !interrupted;
        interrupted = interrupted || first;
        // Repeated while the work runs: a stop that comes between two of
        // its requests must reach the next.
        if (interrupted)
            stop(first);
    }
    // Short, as `finished` is the last thing the thread sets. Leaving without it would end the
    // process, since destroying a joinable std::thread calls std::terminate.
    thread.join();
    // Says that a signal came, not that the work was cut short: it may have finished in full after
    // the request.
    return interrupted;
}

int main(int argc, char** argv)
{
    // Placed ahead of the argument list so that the heap is set up before main makes allocations
    // of its own.
    SB::ConfigureProcessHeap();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return UsageError(nullptr, "no command given");
    // A copy, because the erase that follows removes this element and a reference would then name
    // the next argument.
    const std::string command = args.front();
    args.erase(args.begin());

    // `help` with a name prints that command's text. An unknown name makes FindCommand return
    // null, which PrintHelp takes as "all commands", so it is not an error.
    if (command == "help" || command == "--help" || command == "-h") {
        PrintHelp(stdout, args.empty() ? nullptr : FindCommand(args.front()));
        return LumivoxCli::EXIT_OK;
    }
    if (command == "--version") {
        std::printf("lumivox %s\n", LUMIVOX_VERSION);
        return LumivoxCli::EXIT_OK;
    }
    const CommandUsage* usage = FindCommand(command);
    // From here on the name is one of the table's, which is what lets the end of main take
    // `render` as the case left over.
    if (!usage)
        return UsageError(nullptr, "unknown command " + command);
    if (AsksForHelp(args)) {
        PrintHelp(stdout, usage);
        return LumivoxCli::EXIT_OK;
    }

    // Comes after help, --version and the check of the command name, none of which touch the
    // engine, and before the branches, so it has run for every command that does.
    Lumivox::RegisterEngineServices();

    if (command == "convert") {
        LumivoxCli::ConvertOptions options;
        const int status = ParseConvert(args, options);
        // Any status of 0 or more is an exit code whose message is already printed; -1 means that
        // the options are filled in.
        if (status >= 0)
            return status;
        // The order matters: the mask has to be in place before threads are started, and
        // EngineMessages::Install has to run before the engine starts any. Arguments are parsed
        // earlier, so a usage error leaves without touching signals or output.
        BlockInterruptSignals();
        SeparateResults();
        EngineMessages::Install();
        // DCMTK's JPEG decoders are registered once per process.
        DICOMReader::RegisterDecoderCodecs();
        // The code is held back so that the decoders are unregistered for a failed conversion as
        // well as for a good one.
        const int result = LumivoxCli::Convert(options);
        DICOMReader::CleanupDecoderCodecs();
        return result;
    }

    if (command == "info") {
        std::string project;
        if (const int status = ParseOneArgument("info", args, "project", project); status >= 0)
            return status;
        // No BlockInterruptSignals here, so unless the command changes that itself, Ctrl-C keeps
        // its usual effect and simply ends it. Info writes nothing to the project that could be
        // left half done.
        SeparateResults();
        EngineMessages::Install();
        return LumivoxCli::Info(project);
    }

    if (command == "mesh") {
        std::vector<std::string> positional;
        std::string outputFolder;
        const int status = ParseArguments(
            "mesh", args, positional, [](const std::string& name) { return name == "--out" ? 1 : -1; },
            [&outputFolder](const std::string&, const std::string& value) -> std::string {
                // An empty `outputFolder` means "no --out" in the checks below, so an empty value
                // must not get that far.
                if (value.empty())
                    return "--out needs a folder";
                outputFolder = value;
                return {};
            });
        if (status >= 0)
            return status;
        // Three is the least: the action, the project and one item. The size test comes first and
        // keeps positional[0] from being read in an empty list.
        if (positional.size() < 3 || (positional[0] != "import" && positional[0] != "export"))
            return UsageError("mesh", "mesh needs import or export, a project and at least one file or mesh name");
        const bool isImport = positional[0] == "import";
        // Each action refuses what belongs to the other: --out makes no sense for an import, and
        // an export without it would have no place to write to.
        if (isImport && !outputFolder.empty())
            return UsageError("mesh", "mesh import takes no --out");
        if (!isImport && outputFolder.empty())
            return UsageError("mesh", "mesh export needs --out <folder>");
        const std::string project = positional[1];
        // Files for an import, mesh names for an export, in the order given.
        const std::vector<std::string> items(positional.begin() + 2, positional.end());
        BlockInterruptSignals();
        SeparateResults();
        EngineMessages::Install();
        return isImport ? LumivoxCli::MeshImport(project, items) : LumivoxCli::MeshExport(project, items, outputFolder);
    }

    if (command == "view") {
        LumivoxCli::ViewOptions options;
        const int status = ParseView(args, options);
        if (status >= 0)
            return status;
        SeparateResults();
        EngineMessages::Install();
        return LumivoxCli::View(options);
    }

    if (command == "serve") {
        LumivoxCli::ServeOptions options;
        std::vector<std::string> positional;
        const int status = ParseArguments(
            "serve", args, positional,
            [](const std::string& name) {
                return name == "--name" || name == "--access-code" || name == "--seconds" ? 1 : -1;
            },
            [&options](const std::string& name, const std::string& value) -> std::string {
                if (name == "--seconds") {
                    if (!ParseCount(value, 1000000, options.seconds))
                        return "--seconds " + value + " is not a whole number from 1";
                } else if (value.empty()) {
                    // Covers --name and --access-code alike, since an empty text in the options
                    // could not be told from one left out.
                    return name + " needs a value that is not empty";
                } else if (name == "--name") {
                    options.name = value;
                } else {
                    options.accessCode = value;
                }
                return {};
            });
        if (status >= 0)
            return status;
        // The first stray argument is named, which points at the usual cause, a value whose option
        // was forgotten.
        if (!positional.empty())
            return UsageError("serve", "serve takes no " + positional.front());
        BlockInterruptSignals();
        SeparateResults();
        EngineMessages::Install();
        return LumivoxCli::Serve(options);
    }

    if (command == "share") {
        LumivoxCli::ShareOptions options;
        std::vector<std::string> positional;
        const int status = ParseArguments(
            "share", args, positional,
            [](const std::string& name) { return name == "--notes" || name == "--thumbnail" ? 1 : -1; },
            [&options](const std::string& name, const std::string& value) -> std::string {
                // Notes may be empty and are passed on uncut; the limit of 700 bytes in the help
                // text is not applied here.
                if (name == "--notes") {
                    options.notes = value;
                } else {
                    if (!EndsWithPNG(value))
                        return "--thumbnail " + value + " does not end in \".png\": the thumbnail is a PNG picture";
                    options.thumbnail = value;
                }
                return {};
            });
        if (status >= 0)
            return status;
        if (positional.size() != 1)
            return UsageError("share", "share needs exactly one project");
        options.project = positional.front();
        BlockInterruptSignals();
        SeparateResults();
        EngineMessages::Install();
        return LumivoxCli::Share(options);
    }

    if (command == "launch") {
        std::string launchCommand;
        if (const int status = ParseOneArgument("launch", args, "command", launchCommand); status >= 0)
            return status;
        // Neither separates the results nor installs the message handler, so the "Sent" line of
        // Launch goes to the ordinary standard output.
        return LumivoxCli::Launch(launchCommand);
    }

    // Reached by elimination: the name is in kCommands and no branch above took it, which leaves
    // `render`.
    LumivoxCli::RenderOptions options;
    const int status = ParseRender(args, options);
    if (status >= 0)
        return status;
    // As for `info` and `view`, the interrupt signals are left alone.
    SeparateResults();
    EngineMessages::Install();
    return LumivoxCli::Render(options);
}
