// Build-time generator of the volume shader variants.
//
//   generate_shader_variants <RenderSchemes.xml> <template folder> <output folder> <stamp file>
//
// Reads the render-scheme file and, for every render, every combination of its
// options (its own followed by the file's global options) that the render's
// rules allow, in the order in which the runtime compiles them. Each allowed
// combination gets "<fshader><suffix>.fs" in the output folder, the suffix
// being the render's default defines followed by "-" and the defines word of
// every option that is on, last option first. The file is the render's
// template "<fshader>.fs.glsl" with one "#define <word> 1" per option that is
// on, placed right after the "#version" line; the vertex shader
// "<vshader>.vs" is its template "<vshader>.vs.glsl" as it is. A template line
// `#include "name"` is replaced by the text of that file from the template
// folder. Files are rewritten only when their text changes. The names of the
// files written are kept in "generated-variants.txt" in the output folder, so
// that a variant the scheme file no longer allows is removed. Exit status 1
// (with a message) when the scheme file or a template cannot be read.
#include <pugixml.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Option {
    std::string name;
    std::string defines;
};

struct Rule {
    std::vector<std::string> activated;
    std::vector<std::string> deactivated;
};

struct Render {
    std::string name;
    std::string fragmentShader;
    std::string vertexShader;
    std::string defaultDefines;
    std::vector<Option> options;
    std::map<std::string, Rule> rules;
};

struct Failure {
    std::string message;
};

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure{"cannot read " + path.string()};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces every `#include "name"` line by the named template's text.
std::string ExpandIncludes(const std::string& text, const fs::path& folder, int depth = 0)
{
    if (depth > 8)
        throw Failure{"includes nested too deeply in " + folder.string()};
    std::istringstream lines(text);
    std::string line, out;
    while (std::getline(lines, line)) {
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line.compare(first, 8, "#include") == 0) {
            const size_t open = line.find('"', first);
            const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
            if (close == std::string::npos)
                throw Failure{"malformed include line: " + line};
            const std::string name = line.substr(open + 1, close - open - 1);
            out += ExpandIncludes(ReadText(folder / name), folder, depth + 1);
            if (!out.empty() && out.back() != '\n')
                out += '\n';
            continue;
        }
        out += line;
        out += '\n';
    }
    return out;
}

// The source with the definitions placed after its "#version" line.
std::string WithDefinitions(const std::string& source, const std::string& banner,
                            const std::vector<std::string>& words, const std::string& templateName)
{
    const size_t version = source.find("#version");
    if (version == std::string::npos)
        throw Failure{"template " + templateName + " has no #version line"};
    const size_t endOfLine = source.find('\n', version);
    const size_t split = endOfLine == std::string::npos ? source.size() : endOfLine + 1;
    std::string out = source.substr(0, split);
    if (endOfLine == std::string::npos)
        out += '\n';
    out += banner;
    for (const std::string& word : words)
        out += "#define " + word + " 1\n";
    out += source.substr(split);
    return out;
}

std::vector<Render> ReadSchemes(const fs::path& path, std::vector<Option>& globals)
{
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(path.c_str());
    if (!parsed)
        throw Failure{path.string() + ": " + parsed.description()};
    const pugi::xml_node root = document.first_child();
    for (pugi::xml_node node : root.children("global_option"))
        globals.push_back({node.attribute("name").value(), node.attribute("defines").value()});
    std::vector<Render> renders;
    for (pugi::xml_node node : root.children("render")) {
        Render render;
        render.name = node.attribute("name").value();
        render.fragmentShader = node.attribute("fshader").value();
        render.vertexShader = node.attribute("vshader").value();
        render.defaultDefines = node.child("defaultDefines").attribute("list").value();
        for (pugi::xml_node option : node.children("option"))
            render.options.push_back({option.attribute("name").value(), option.attribute("defines").value()});
        for (pugi::xml_node ruleNode : node.children("option_rule")) {
            Rule rule;
            for (pugi::xml_node active : ruleNode.children("active"))
                rule.activated.push_back(active.attribute("name").value());
            for (pugi::xml_node inactive : ruleNode.children("inactive"))
                rule.deactivated.push_back(inactive.attribute("name").value());
            render.rules[ruleNode.attribute("condition").value()] = rule;
        }
        renders.push_back(std::move(render));
    }
    if (renders.empty())
        throw Failure{path.string() + " holds no render"};
    return renders;
}

bool Allowed(const Render& render, const std::vector<Option>& chosen)
{
    std::set<std::string> on;
    for (const Option& option : chosen)
        on.insert(option.name);
    for (const Option& option : chosen) {
        const auto rule = render.rules.find(option.defines);
        if (rule == render.rules.end())
            continue;
        for (const std::string& name : rule->second.activated)
            if (!on.count(name))
                return false;
        for (const std::string& name : rule->second.deactivated)
            if (on.count(name))
                return false;
    }
    return true;
}

// The runtime's enumeration: the last remaining option off, then on.
void Enumerate(const Render& render, std::vector<Option> chosen, std::vector<Option> remaining,
               std::vector<std::vector<Option>>& out)
{
    if (!remaining.empty()) {
        const Option last = remaining.back();
        remaining.pop_back();
        Enumerate(render, chosen, remaining, out);
        chosen.push_back(last);
        Enumerate(render, chosen, remaining, out);
        return;
    }
    if (Allowed(render, chosen))
        out.push_back(chosen);
}

class Writer {
public:
    explicit Writer(fs::path folder) : m_folder(std::move(folder)) {}

    void Write(const std::string& name, const std::string& text)
    {
        if (!m_written.insert(name).second)
            return; // a vertex shader shared by several renders
        const fs::path path = m_folder / name;
        std::error_code error;
        if (fs::exists(path, error)) {
            try {
                if (ReadText(path) == text)
                    return;
            } catch (const Failure&) {
            }
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            throw Failure{"cannot write " + path.string()};
    }

    // Removes the files of the previous run that this run did not write and
    // records this run's files.
    void Finish()
    {
        const fs::path manifest = m_folder / "generated-variants.txt";
        std::ifstream previous(manifest);
        std::string name;
        while (std::getline(previous, name))
            if (!name.empty() && !m_written.count(name) && name.find('/') == std::string::npos) {
                std::error_code ignored;
                fs::remove(m_folder / name, ignored);
            }
        previous.close();
        std::ofstream out(manifest, std::ios::trunc);
        for (const std::string& written : m_written)
            out << written << '\n';
        if (!out.flush())
            throw Failure{"cannot write " + manifest.string()};
    }

    size_t Count() const { return m_written.size(); }

private:
    fs::path m_folder;
    std::set<std::string> m_written;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <RenderSchemes.xml> <template folder> <output folder> <stamp file>\n",
                     argv[0]);
        return 2;
    }
    const fs::path schemeFile = argv[1];
    const fs::path templates = argv[2];
    const fs::path output = argv[3];
    const fs::path stamp = argv[4];
    try {
        fs::create_directories(output);
        std::vector<Option> globals;
        const std::vector<Render> renders = ReadSchemes(schemeFile, globals);
        Writer writer(output);
        std::map<std::string, std::string> expanded; // template name -> text with includes expanded
        auto templateText = [&](const std::string& name) -> const std::string& {
            auto found = expanded.find(name);
            if (found == expanded.end())
                found = expanded.emplace(name, ExpandIncludes(ReadText(templates / name), templates)).first;
            return found->second;
        };
        for (const Render& render : renders) {
            const std::string vertexTemplate = render.vertexShader + ".vs.glsl";
            writer.Write(render.vertexShader + ".vs",
                         WithDefinitions(templateText(vertexTemplate),
                                         "// Generated from templates/" + vertexTemplate + "; edit the template.\n",
                                         {}, vertexTemplate));

            std::vector<Option> all = render.options;
            all.insert(all.end(), globals.begin(), globals.end());
            std::vector<std::vector<Option>> variants;
            Enumerate(render, {}, all, variants);
            const std::string fragmentTemplate = render.fragmentShader + ".fs.glsl";
            for (const std::vector<Option>& chosen : variants) {
                std::string suffix = render.defaultDefines;
                std::vector<std::string> words;
                for (const Option& option : chosen) {
                    suffix += "-" + option.defines;
                    words.push_back(option.defines);
                }
                writer.Write(render.fragmentShader + suffix + ".fs",
                             WithDefinitions(templateText(fragmentTemplate),
                                             "// Generated from templates/" + fragmentTemplate +
                                                 " for the render \"" + render.name + "\"; edit the template.\n",
                                             words, fragmentTemplate));
            }
        }
        writer.Finish();
        std::ofstream(stamp, std::ios::trunc) << writer.Count() << " shader files\n";
    } catch (const Failure& failure) {
        std::fprintf(stderr, "generate_shader_variants: %s\n", failure.message.c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "generate_shader_variants: %s\n", error.what());
        return 1;
    }
    return 0;
}
