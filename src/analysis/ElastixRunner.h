// ElastixRunner: one registration by the elastix program, run as a child
// process in a private temporary folder.
//
// The caller writes the fixed and moving images (float MetaImage) into a
// PrivateTempFolder and calls Run: it writes the three parameter maps of the
// default registration (translation, affine, B-spline) into the folder, runs
// "elastix -f <fixed> -m <moving> -out . -p <p0> -p <p1> -p <p2>" in the
// folder with an argument vector (no shell, so paths may hold spaces and
// quotes) with its output in the folder's "output.log", checks its exit
// status and gives the
// result image's path ("result.2.mha", float). The folder and everything in
// it go when the PrivateTempFolder is destroyed.
//
// Thread safety: a runner holds only its program name; Run may be called
// from several threads at once with different folders.
#pragma once

#include <string>
#include <vector>

// A folder made with mkdtemp (mode 0700) under a parent folder, removed with
// its content on destruction. Not copyable.
class PrivateTempFolder {
public:
    // Under parent; an empty parent means $TMPDIR, else "/tmp". On failure
    // the path is empty and Error() says why.
    explicit PrivateTempFolder(const std::string& parent = {});
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    bool IsValid() const { return !m_path.empty(); }
    const std::string& GetPath() const { return m_path; }
    const std::string& Error() const { return m_error; }
    // The path of a file in the folder.
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
    std::string m_error;
};

class ElastixRunner {
public:
    // The default program is "elastix", looked up on PATH.
    static constexpr const char* kDefaultProgram = "elastix";
    // The file elastix writes with the last map's result image.
    static constexpr const char* kResultFile = "result.2.mha";
    // The file in the folder that keeps the program's output.
    static constexpr const char* kOutputLog = "output.log";
    // The output folder as the program is given it: it runs in the folder.
    static constexpr const char* kOutputFolder = ".";

    struct ParameterMap {
        const char* fileName;  // written under this name into the folder
        const char* text;      // the map in elastix's parameter file syntax
    };
    // The three maps, in the order they are given to the program.
    static const std::vector<ParameterMap>& DefaultParameterMaps();

    // The argument vector, the program first.
    static std::vector<std::string> Arguments(const std::string& program, const std::string& fixed,
                                              const std::string& moving, const std::string& folder,
                                              const std::vector<std::string>& parameterFiles);

    explicit ElastixRunner(std::string program = kDefaultProgram) : m_program(std::move(program)) {}

    // Registers moving onto fixed with the program's output going to folder.
    // Returns the result image's path, or an empty string with *error set
    // (the program missing, killed or ending non-zero, with the end of its
    // output; the parameter maps not writable; no result file).
    std::string Run(const PrivateTempFolder& folder, const std::string& fixed, const std::string& moving,
                    std::string* error) const;

private:
    std::string m_program;
};
