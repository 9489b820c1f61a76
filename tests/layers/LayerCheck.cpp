/*
 * Checks a source tree by reading its files line by line as text, with regular expressions instead
 * of a preprocessor, so includes in inactive #if branches count too. The manifest text becomes a
 * Manifest, from which CheckLayers builds a map from folders to targets and a Graph of the links.
 * Each quoted include is then resolved to a folder and compared with what the including library
 * reaches. The OpenGL search runs separately over the same tree, and its findings and the link
 * cycles follow the include findings. No results are kept between calls; only constant tables and
 * patterns are shared.
 */
#include "layers/LayerCheck.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace LayerCheck {

namespace {

// The comparison is exact and case-sensitive, so CMakeLists.txt and README.md are passed over.
// Both the layer check and the OpenGL check choose their files with it.
bool IsSourceFile(const fs::path& file)
{
    static const std::set<std::string> kExtensions = {".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp", ".tpp",
                                                      ".c", ".cc", ".cpp", ".cxx"};
    return kExtensions.count(file.extension().string()) != 0;
}

// The folders directly under src/ that hold at least one source file, with
// those files in a stable order.
std::map<std::string, std::vector<fs::path>> SourceFolders(const fs::path& srcDir)
{
    // The map keeps the folders sorted by name, which fixes the order of the report.
    std::map<std::string, std::vector<fs::path>> folders;
    for (const fs::directory_entry& top : fs::directory_iterator(srcDir)) {
        if (!top.is_directory())
            continue;
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top.path())) {
            if (entry.is_regular_file() && IsSourceFile(entry.path()))
                files.push_back(entry.path());
        }
        // A folder with nothing but other files, such as notes, is left out here and so never
        // reported as lacking a target.
        if (files.empty())
            continue;
        // Directory iteration has no specified order; without the sort the messages could change
        // places between machines.
        std::sort(files.begin(), files.end());
        folders[top.path().filename().string()] = std::move(files);
    }
    return folders;
}

// The src/ folder a quoted include reaches, or empty when it reaches none
// (a header of its own folder named without one, a third-party header). The
// compiler looks next to the including file first, then in src/.
std::string IncludedFolder(const fs::path& srcDir, const fs::path& includer, const std::string& include)
{
    // Normalizing resolves ".." in the text of the path: "../top/Top.h" included from src/middle
    // becomes src/top/Top.h, so a relative spelling is judged like "top/Top.h".
    fs::path target = (includer.parent_path() / include).lexically_normal();
    if (!fs::exists(target))
        target = (srcDir / include).lexically_normal();
    // Both paths must be absolute and normalized alike for this to work; CheckLayers prepares
    // srcDir that way. A target outside src/ starts with ".." and gives no folder.
    const fs::path relative = target.lexically_relative(srcDir);
    auto part = relative.begin();
    if (relative.empty() || part == relative.end() || *part == "..")
        return {};
    const std::string folder = part->string();
    // Only the folder has to exist, not the header: "utf8cpp/utf8.h" gives nothing when there is
    // no src/utf8cpp, while a header not present in an existing src/render still counts as an
    // include of render.
    if (++part == relative.end() || !fs::is_directory(srcDir / folder))
        return {}; // a file directly in src/, or a folder src/ does not have
    return folder;
}

// The line with its comments and the contents of its string and character
// literals blanked; `inComment` carries a block comment from line to line.
std::string CodeOf(const std::string& line, bool& inComment)
{
    // The result starts as blanks and keeps the line's length, so removed text leaves a gap and
    // the code on either side of it does not run together.
    std::string code(line.size(), ' ');
    for (size_t i = 0; i < line.size(); ++i) {
        if (inComment) {
            if (line.compare(i, 2, "*/") == 0) {
                inComment = false;
                ++i;
            }
            continue;
        }
        const char c = line[i];
        if (line.compare(i, 2, "//") == 0)
            break;
        if (line.compare(i, 2, "/*") == 0) {
            inComment = true;
            ++i;
            continue;
        }
        // A quote after a letter or digit is a digit separator (1'000), or
        // the end of a literal prefix (u8"..." starts a literal all the same).
        const bool quote
            = c == '"' || (c == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(line[i - 1]))));
        if (!quote) {
            code[i] = c;
            continue;
        }
        code[i] = c;
        // Skips to the closing quote of the same kind, passing over whatever follows a backslash,
        // so \" does not end a string. The quotes themselves are kept: "glFinish()" turns into two
        // quotes with ten blanks between them.
        for (++i; i < line.size() && line[i] != c; ++i) {
            if (line[i] == '\\')
                ++i;
        }
        // An unclosed literal, or a backslash at the very end, leaves the index at or past the end
        // of the line, where nothing may be written.
        if (i < line.size())
            code[i] = c;
    }
    return code;
}

// Whether an include names a GL header: the engine's own (render/GL.h and
// the table it includes) or a system or loader header of OpenGL or EGL.
bool IsGLHeader(const std::string& include)
{
    static const std::regex kGLHeader(
        R"re(^(GL|GLES[0-9]*|EGL|KHR|epoxy|glad)/.*|(.*/)?glad\.h|(.*/)?render/(GL|GLFunctionTable)\.h)re");
    // The whole normalized name must match. Normalizing turns "./GL/gl.h" into "GL/gl.h", which
    // the alternatives anchored at the start need, while "../render/GL.h" matches through the
    // optional leading folders.
    return std::regex_match(fs::path(include).lexically_normal().generic_string(), kGLHeader);
}

std::string Join(const std::set<std::string>& names, const char* separator)
{
    // The set supplies the names sorted, and the separator goes before each name but the first: a
    // and b with " or " give "a or b".
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : separator) + name;
    return joined;
}

// The links between the libraries, copied from the manifest when it is constructed, so later
// changes to the manifest have no effect. Reach answers what a target may include, and Cycles
// looks for loops.
class Graph {
public:
    explicit Graph(const Manifest& manifest)
    {
        for (const Library& library : manifest.libraries) {
            // Indexing creates an entry even for a library without links, so Cycles visits it as
            // well; repeated links merge in the set.
            std::set<std::string>& links = m_links[library.target];
            links.insert(library.links.begin(), library.links.end());
        }
    }

    // The target with every library it reaches through its links.
    const std::set<std::string>& Reach(const std::string& target)
    {
        // Each answer is computed once. The returned reference stays valid while the graph lives,
        // because later insertions do not move the elements of a std::map.
        auto known = m_reach.find(target);
        if (known != m_reach.end())
            return known->second;
        // The target itself belongs to the result, so two folders built by one library may include
        // each other.
        std::set<std::string> reach{target};
        std::vector<std::string> pending{target};
        while (!pending.empty()) {
            const std::string next = pending.back();
            pending.pop_back();
            for (const std::string& link : m_links[next]) {
                // Only a target seen for the first time is queued, which makes the walk end even
                // when the links form a cycle.
                if (reach.insert(link).second)
                    pending.push_back(link);
            }
        }
        return m_reach[target] = std::move(reach);
    }

    // One message per link that closes a cycle, naming the whole cycle.
    std::vector<std::string> Cycles() const
    {
        // OnPath marks targets whose visit is still running, Done those fully explored. Unseen
        // must stay first, because marks[...] creates a missing entry with the value zero.
        enum class Mark { Unseen, OnPath, Done };
        std::map<std::string, Mark> marks;
        std::vector<std::string> path;
        std::vector<std::string> cycles;
        // Depth-first walk; it is a std::function so that the lambda can call itself. `path` holds
        // the chain of targets from the starting point to the current one.
        std::function<void(const std::string&)> visit = [&](const std::string& target) {
            marks[target] = Mark::OnPath;
            path.push_back(target);
            const auto links = m_links.find(target);
            if (links != m_links.end()) {
                for (const std::string& link : links->second) {
                    // A link back to a target on the path closes a cycle. With the path base, top,
                    // middle and a link from middle to base, the message reads "base -> top ->
                    // middle -> base".
                    if (marks[link] == Mark::OnPath) {
                        std::string cycle = "link cycle:";
                        for (auto it = std::find(path.begin(), path.end(), link); it != path.end(); ++it)
                            cycle += " " + *it + " ->";
                        cycles.push_back(cycle + " " + link);
                    } else if (marks[link] == Mark::Unseen) {
                        visit(link);
                    }
                }
            }
            path.pop_back();
            // A finished target is not entered again, so a library reached by two routes is
            // neither walked twice nor mistaken for a cycle.
            marks[target] = Mark::Done;
        };
        // Starts from every target not yet visited, in name order, so parts of the graph that are
        // not connected are covered too.
        for (const auto& [target, links] : m_links) {
            if (marks[target] == Mark::Unseen)
                visit(target);
        }
        return cycles;
    }

private:
    std::map<std::string, std::set<std::string>> m_links;
    // Filled by Reach on demand. It stays correct because no link is added after construction.
    std::map<std::string, std::set<std::string>> m_reach;
};

} // namespace

// The extern declaration in the header gives this constant external linkage; without it, the name
// would be local to this file.
const std::vector<std::string> kGLFolders = {"render", "volumerender"};

std::vector<std::string> CheckOpenGLUse(const fs::path& dirIn, const std::vector<std::string>& allowedFolders)
{
    // An absolute path makes sure there is a parent folder to name files from, even when the
    // argument is just "src" or ".".
    fs::path dir = fs::absolute(dirIn).lexically_normal();
    if (!dir.has_filename())
        dir = dir.parent_path(); // a trailing separator
    const fs::path base = dir.parent_path();
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || !IsSourceFile(entry.path()))
            continue;
        const fs::path relative = entry.path().lexically_relative(dir);
        const std::string top = relative.begin()->string();
        // Only the first folder below dir is compared, so a folder named render deeper down is
        // still checked. A file directly in dir is never exempt.
        if (std::next(relative.begin()) != relative.end()
            && std::find(allowedFolders.begin(), allowedFolders.end(), top) != allowedFolders.end())
            continue;
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());

    // Three patterns share the work: kInclude takes the header's name from the raw line, since
    // CodeOf blanks quoted names, kDirective confirms on the blanked line that the include is real
    // code, and kGLCall wants a capital after "gl" at a word start, so glm::max, glfwInit and
    // myglDraw do not match.
    static const std::regex kInclude(R"re(^\s*#\s*include\s*[<"]([^>"]+)[>"])re");
    static const std::regex kDirective(R"re(^\s*#\s*include\b)re");
    static const std::regex kGLCall(R"re(\bgl[A-Z]\w*\s*\()re");
    std::vector<std::string> violations;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string line;
        bool inComment = false;
        for (int number = 1; std::getline(in, line); ++number) {
            // Saved before CodeOf updates the state, because the raw line must not supply a header
            // name when it begins inside a comment.
            const bool commentBefore = inComment;
            // Has to run on every line, before any is skipped, or a block comment opening or
            // closing there would be missed.
            const std::string code = CodeOf(line, inComment);
            if (code.find("gl") == std::string::npos && code.find("include") == std::string::npos)
                continue;
            const std::string where = file.lexically_relative(base).generic_string() + ":" + std::to_string(number);
            std::smatch match;
            if (!commentBefore && std::regex_search(code, kDirective) && std::regex_search(line, match, kInclude)
                && IsGLHeader(match[1])) {
                violations.push_back(where + ": includes " + match[1].str() + " outside the rendering libraries");
                continue;
            }
            const auto calls = std::sregex_iterator(code.begin(), code.end(), kGLCall);
            for (auto it = calls; it != std::sregex_iterator(); ++it) {
                std::string name = it->str();
                // The match includes the parenthesis and any blanks before it; "glUniform4i (" is
                // cut to "glUniform4i".
                name = name.substr(0, name.find_first_of(" \t("));
                violations.push_back(where + ": calls " + name + " outside the rendering libraries");
            }
        }
    }
    return violations;
}

// Works in two passes: libraries are entered as their lines are read, links only after the last
// line, so a link may precede the libraries it names. On false the manifest may be partly filled
// and must not be used.
bool ParseManifest(const std::string& text, const std::string& source, Manifest& manifest, std::string& error)
{
    manifest = {};
    // Maps each target to its position in manifest.libraries; positions stay valid while the
    // vector grows, unlike pointers.
    std::map<std::string, size_t> index;
    std::vector<std::pair<int, std::pair<std::string, std::string>>> links;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        // The test for an empty line must come first, because the second one reads the first word.
        if (fields.empty() || fields[0][0] == '#')
            continue;
        const std::string where = source + ":" + std::to_string(number) + ": ";
        const std::string& kind = fields[0];
        if (kind == "link" && fields.size() == 3) {
            links.push_back({number, {fields[1], fields[2]}});
        } else if (kind == "library" && fields.size() >= 2) {
            // The current size is the position the library is about to take. emplace leaves an
            // existing entry alone and reports the duplicate.
            if (!index.emplace(fields[1], manifest.libraries.size()).second) {
                error = where + "library " + fields[1] + " is listed twice";
                return false;
            }
            manifest.libraries.push_back({fields[1], {fields.begin() + 2, fields.end()}, {}});
        } else {
            error = where + "expected 'library <target> <folder>...' or 'link <target> <target>', found '" + line + "'";
            return false;
        }
    }
    for (const auto& [number, link] : links) {
        const std::string where = source + ":" + std::to_string(number) + ": ";
        for (const std::string& target : {link.first, link.second}) {
            if (index.count(target) == 0) {
                error = where + "link names " + target + ", which is not a listed library";
                return false;
            }
        }
        manifest.libraries[index[link.first]].links.push_back(link.second);
    }
    return true;
}

bool ReadManifest(const fs::path& file, Manifest& manifest, std::string& error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = file.string() + ": cannot be read (the build writes it when it is configured)";
        return false;
    }
    // An empty file gives an empty text, which parses as a manifest with no libraries.
    std::ostringstream text;
    text << in.rdbuf();
    return ParseManifest(text.str(), file.string(), manifest, error);
}

std::vector<std::string> CheckLayers(const Manifest& manifest, const fs::path& srcDirIn)
{
    fs::path srcDir = fs::absolute(srcDirIn).lexically_normal();
    if (!srcDir.has_filename())
        srcDir = srcDir.parent_path(); // a trailing separator
    const fs::path base = srcDir.parent_path();
    // A folder can belong to several libraries, hence a set for each.
    std::map<std::string, std::set<std::string>> targetsOf; // folder -> libraries built from it
    for (const Library& library : manifest.libraries) {
        for (const std::string& folder : library.folders)
            targetsOf[folder].insert(library.target);
    }

    Graph graph(manifest);
    std::vector<std::string> violations;
    static const std::regex kQuotedInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
    for (const auto& [folder, files] : SourceFolders(srcDir)) {
        // Without a target there are no links to judge its includes by.
        const auto own = targetsOf.find(folder);
        if (own == targetsOf.end()) {
            violations.push_back((srcDir / folder).lexically_relative(base).string()
                                 + ": holds source files but no library target builds it");
            continue;
        }
        // Joins the reach of all libraries that build the folder, so an include passes if any one
        // of them links the library it needs.
        std::set<std::string> reach;
        for (const std::string& target : own->second) {
            const std::set<std::string>& linked = graph.Reach(target);
            reach.insert(linked.begin(), linked.end());
        }
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::string line;
            std::smatch match;
            for (int number = 1; std::getline(in, line); ++number) {
                if (line.find("include") == std::string::npos || !std::regex_search(line, match, kQuotedInclude))
                    continue;
                const std::string include = match[1];
                const std::string included = IncludedFolder(srcDir, file, include);
                if (included.empty() || included == folder)
                    continue;
                const auto providers = targetsOf.find(included);
                // If several libraries build the included folder, reaching one of them is enough.
                const bool linked = providers != targetsOf.end()
                    && std::any_of(providers->second.begin(), providers->second.end(),
                                   [&](const std::string& target) { return reach.count(target) != 0; });
                if (linked)
                    continue;
                std::string message = file.lexically_relative(base).string() + ":" + std::to_string(number)
                    + ": includes " + include + " but ";
                if (providers == targetsOf.end())
                    message += "no library target builds " + (srcDir / included).lexically_relative(base).string();
                else
                    message += Join(own->second, " and ") + " does not link " + Join(providers->second, " or ");
                violations.push_back(message);
            }
        }
    }
    const std::vector<std::string> gl = CheckOpenGLUse(srcDir, kGLFolders);
    violations.insert(violations.end(), gl.begin(), gl.end());
    const std::vector<std::string> cycles = graph.Cycles();
    violations.insert(violations.end(), cycles.begin(), cycles.end());
    return violations;
}

} // namespace LayerCheck
