// The commands of the lumivox command-line host. Each returns the process's
// exit status and writes its results to standard output, its progress and
// errors to standard error.
#pragma once

#include <glm/vec3.hpp>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace LumivoxCli {

// Exit statuses shared by every command.
enum ExitStatus : int {
    EXIT_OK = 0,
    // The command could not do its job: a missing or unsupported input, an
    // existing output, a failed write, a project that is not valid.
    EXIT_FAILED = 1,
    // The command line itself is wrong.
    EXIT_USAGE = 2,
    // Stopped by Ctrl-C (128 + SIGINT, as shells report it).
    EXIT_INTERRUPTED = 130,
};

// A channel of an experiment on the BossDB service, as the command line
// names it: "bossdb:COLLECTION/EXPERIMENT/CHANNEL".
struct BossDBSource {
    std::string collection;
    std::string experiment;
    std::string channel;
};

struct ConvertOptions {
    // The source, as SourceOpener finds it: one multi-page TIFF file, a
    // series of files (TIFF, PNG, JPEG, DICOM) in the order given, one file
    // of a numbered series or a folder, or one volume file (CZI, LIF,
    // Imaris/HDF5, ND2, OIR/VSI). Empty for a BossDB source.
    std::vector<std::string> inputs;
    // A remote source instead of the inputs, when its collection is set;
    // the region of it to convert (--region): first voxel and extent.
    BossDBSource bossdb;
    glm::ivec3 regionOffset{0};
    glm::ivec3 regionSize{0};
    // The folder that receives the project's own folder.
    std::string outputFolder;
    // The project's name; from the first input's name when empty.
    std::string name;
    // Each file of the series is a time point rather than a z-plane.
    bool timeSeries = false;
    // Replace a project of that name already in the output folder (a
    // finished or an interrupted one).
    bool force = false;
    // Of a folder holding several DICOM series, the one to convert (from 1
    // in the listed order); 0 when none was chosen.
    int series = 0;
    // --voxel-size: the voxel size to store instead of the source's, when
    // its lengths are above 0; in voxelUnit, or in the source's unit when
    // that is empty.
    glm::vec3 voxelSize{0.0f};
    std::string voxelUnit;
};

// Whether an input names a BossDB source (starts with "bossdb:").
bool IsBossDBSource(const std::string& input);
// Reads "bossdb:COLLECTION/EXPERIMENT/CHANNEL", three names that are not
// empty. False on anything else.
bool ParseBossDBSource(const std::string& text, BossDBSource& source);
// Reads "X,Y,Z:W,H,D": whole numbers written with digits only, the first
// voxel from 0 and an extent from 1, each below 2^31, the sum too. False on
// anything else.
bool ParseRegion(const std::string& text, glm::ivec3& offset, glm::ivec3& size);

// Reads "X,Y,Z" or "X,Y,Z:UNIT" (lengths finite and above 0; the unit's
// micrometre spellings become the project's "μm"). False on anything else.
bool ParseVoxelSize(const std::string& text, glm::vec3& size, std::string& unit);

// A display window set by hand: the data values shown as black and as full
// brightness, for one channel (0 to 3) or, with channel -1, for all.
struct WindowOption {
    int channel = -1;
    double low = 0.0;
    double high = 0.0;
};

struct RenderOptions {
    // The project's folder or its block file.
    std::string project;
    // The PNG file to write.
    std::string output;
    // The picture's size in pixels.
    int width = 1280;
    int height = 720;
    // How long to wait, in seconds, for the view's blocks before the picture
    // is taken as it is.
    int waitSeconds = 60;
    // The render mode to draw with: its index in the render schemes, from 0;
    // kProjectsRender for the one the project opens with.
    static constexpr int kProjectsRender = -1;
    int render = kProjectsRender;
    // The time point drawn, from 0.
    int frame = 0;
    // How far the viewpoint is turned about the picture's vertical axis
    // from the front view, in degrees (positive to the right).
    float turnDegrees = 0.0f;
    // Windows set by hand, in the order given (a later one for the same
    // channel wins). Without any, a project that keeps no display settings
    // is drawn with the automatic window of its histogram.
    std::vector<WindowOption> windows;
    // --dvid-slice: a slice of the project's remote DVID volume, normal to z,
    // centred at a voxel of that volume, drawn into the picture.
    bool dvidSlice = false;
    int dvidCentre[3] = {0, 0, 0};
    int dvidWidth = 0;
    int dvidHeight = 0;
};

struct ViewOptions {
    // The project's folder or its block file, and an attached second one.
    std::string project;
    std::string attached;
    // Frames to run; 0 runs until the window is closed (or, with a
    // screenshot, until the view has loaded).
    int frames = 0;
    // The PNG file of an off-screen picture taken after the frames.
    std::string screenshot;
    int shotWidth = 1280;
    int shotHeight = 720;
    // Instead of a project: a folder whose projects fill the projects
    // library; the view then starts on the empty scene, the library one
    // Control key away.
    std::string library;
    // Runs the first-use tour from its first step.
    bool tutorial = false;
    // A file of scripted desktop input, one step a line ("FRAME KIND
    // ARGUMENTS"), each run before frame FRAME (from 0): keys, clicks and
    // drags by window pixel or by element of the open menu, the VR selector,
    // printed labels, menus and opacity anchors, and pictures of the window
    // or off screen. app/desktop/ScriptedInput.h lists the steps.
    std::string input;
    // A session server to join: its IPv4 address (host order) and UDP port
    // (0: the "serverUDPPort" setting), and the access code given for it.
    bool join = false;
    uint32_t joinAddress = 0;
    uint16_t joinPort = 0;
    std::string accessCode;
};

struct ServeOptions {
    // The name announced to discovery; the login name when empty.
    std::string name;
    // The access code announced with it (the server admits anyone).
    std::string accessCode;
    // Seconds to run; 0 runs until Ctrl-C.
    int seconds = 0;
};

struct ShareOptions {
    // The project's folder or its block file.
    std::string project;
    // Shown on the service's form; cut to 700 bytes.
    std::string notes;
    // A PNG picture sent as the project's thumbnail; none when empty.
    std::string thumbnail;
};

// Where commands print their results: the process's standard output as it
// was at start. The engine echoes assertions to standard output, so the host
// moves the engine's standard output aside to keep results parseable.
std::FILE* Results();

// Writes "lumivox: MESSAGE" to standard error; returns EXIT_FAILED.
int Fail(const std::string& message);

// Says on standard error, in one line, that the machine has no audio device
// and that `what` ("the view", "the server") runs without sound.
void SayNoAudioDevice(const char* what);

// Runs `work` on a thread of its own and waits for its end, watching for
// Ctrl-C (or SIGTERM), which must be blocked in every thread: after a stop
// `stop` runs at once (with true) and again every 50 ms (with false) until
// the work has ended, which is still waited for. True when a stop came.
bool RunUnlessInterrupted(const std::function<void()>& work, const std::function<void(bool first)>& stop);

// Converts the inputs into a new project in outputFolder/name. Expects SIGINT
// and SIGTERM to be blocked in every thread of the process: it waits for them
// itself, so that Ctrl-C or SIGTERM stops the conversion instead of killing
// the process. With `force` an earlier project is replaced only once the new
// one is complete.
int Convert(const ConvertOptions& options);

// What `info` and `render` say of a project whose conversion was
// interrupted (or failed): what it is and how to redo it.
std::string InterruptedProjectMessage(const std::string& path);

// Prints the shape, types and voxel size of the project at path (its folder
// or its block file).
int Info(const std::string& path);

// Imports mesh files (".obj", ".ng") into the project's current experiment,
// each as a mesh named after its file, showing the progress; Ctrl-C stops
// between files. Expects SIGINT and SIGTERM blocked in every thread.
int MeshImport(const std::string& project, const std::vector<std::string>& files);

// Writes the named meshes of the project as OBJ files into outputFolder,
// each named after its mesh with ".obj" for its extension.
int MeshExport(const std::string& project, const std::vector<std::string>& names, const std::string& outputFolder);

// Draws the project off-screen, as seen from a viewpoint that frames its
// volume, once every block of the view has arrived (or the wait is over:
// then with a warning), and writes the picture as PNG.
int Render(const RenderOptions& options);

// Shows the project (and an attached one) in a window, with the free-flight
// camera and the direct keys, for a number of frames or until the window is
// closed; can then take an off-screen picture. Needs a display.
int View(const ViewOptions& options);

// Hands `command` to the running application of this user (one started by
// `view`): a private-server launch ("a:b:CODE") or a data-sharing link
// ("a:b:specivault:..."). Fails when none runs or it does not answer.
int Launch(const std::string& command);

// Runs a session server on the port settings ("serverUDPPort",
// "serverTCPBasePort") until the seconds have passed or Ctrl-C (or SIGTERM),
// printing its "S: " lines, then prints the client table. Expects SIGINT and
// SIGTERM blocked in every thread. Fails when a port cannot be bound.
int Serve(const ServeOptions& options);

// Uploads the project (its block file with its database, packed) and the
// thumbnail to the data-sharing service named by the settings
// ("uploadServiceAddress", "shareFrontEndAddress") and prints the address of
// the service's form. Fails when a file could not be packed, read or stored;
// the printed address then carries the form's request for that file.
// Expects SIGINT and SIGTERM blocked in every thread: Ctrl-C ends the
// transfer and the command (EXIT_INTERRUPTED).
int Share(const ShareOptions& options);

} // namespace LumivoxCli
