// make_models: writes the engine's simple prop models (".bdae") into a data
// folder, built from boxes, cylinders and other plain solids.
//
//   make_models <data folder>
//
// Writes, below <data folder>/models/: Podium/Button.bdae (nodes "Sphere",
// "Cylinder" and "Cylinder.001"),
// Podium/HalfSquareTorus.bdae, PlayPauseButton/PlayButton.bdae,
// Microphone/Microphone.bdae (nodes "Mic" and "MicSign"),
// VirtualDisplayHandle/handle.bdae (nodes "handle" and "glow"),
// Wristwatch/Wristwatch.bdae (digit faces "segDisplay_0" to "segDisplay_3",
// textured with "7_segment_0.pvr" until the watch sets its digits),
// DroneCamera/CameraModel.bdae, ConferenceTable/ConferenceTable.bdae,
// RoundTable/RoundTable.bdae, OfficeChair/OfficeChair.bdae, the room
// room/room_0_windows.bdae (see WriteRoom), and the hand
// controllers the tool scenes draw: Controllers/ViveWand.bdae,
// Controllers/{Oculus,Windows,Reverb}{Left,Right}.bdae, the indicator
// Controllers/Indicator.bdae, and the tablet Tablet/Tablet.bdae (nodes
// "Board" and "Screen"; the screen's material takes the tablet's screen
// texture in its first slot). Sizes are in metres, y is up (z in the room
// and its furniture, which stand in room space), and every part has a flat
// colour (the unlit colour material). Running it again rewrites the same
// bytes.
//
// A controller points along -z, as the tracked pose does. Its nodes, which
// the tool list's scene descriptions name: "body", "body_highlight" (the
// body's shape again, drawn only as the highlight), "trigger" (turns about
// x at its hinge), "grip" (both side grips, which slide back along +z),
// "menu_button" (pressed down along -y), "touchpad" and "thumbstick" (on
// top of the body; the wand's thumbstick node and the others' touchpad node
// are empty), "track_pip_group1", the touch indicator over the pad or
// stick, and "display", a small flat screen on the back half of the body's
// top where tools show what they read.
#include "render/ModelWriter.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr float kPi = 3.14159265f;

// One solid's triangles, gathered before it becomes a mesh record.
struct Solid {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    std::vector<uint32_t> indices;

    uint32_t Vertex(const glm::vec3& position, const glm::vec3& normal)
    {
        positions.push_back(position);
        normals.push_back(normal);
        return static_cast<uint32_t>(positions.size() - 1);
    }
    // A flat quad, corners counter-clockwise seen from the side `normal` points to.
    void Quad(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c, const glm::vec3& d)
    {
        const glm::vec3 normal = glm::normalize(glm::cross(b - a, c - a));
        const uint32_t first = Vertex(a, normal);
        Vertex(b, normal);
        Vertex(c, normal);
        Vertex(d, normal);
        indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    }
    void Triangle(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c)
    {
        const glm::vec3 normal = glm::normalize(glm::cross(b - a, c - a));
        const uint32_t first = Vertex(a, normal);
        Vertex(b, normal);
        Vertex(c, normal);
        indices.insert(indices.end(), {first, first + 1, first + 2});
    }
    void Append(const Solid& other)
    {
        const uint32_t base = static_cast<uint32_t>(positions.size());
        positions.insert(positions.end(), other.positions.begin(), other.positions.end());
        normals.insert(normals.end(), other.normals.begin(), other.normals.end());
        for (const uint32_t index : other.indices)
            indices.push_back(base + index);
    }
};

Solid Box(const glm::vec3& low, const glm::vec3& high)
{
    Solid box;
    const glm::vec3 l = low, h = high;
    box.Quad({h.x, l.y, l.z}, {h.x, h.y, l.z}, {h.x, h.y, h.z}, {h.x, l.y, h.z}); // +x
    box.Quad({l.x, l.y, h.z}, {l.x, h.y, h.z}, {l.x, h.y, l.z}, {l.x, l.y, l.z}); // -x
    box.Quad({l.x, h.y, l.z}, {l.x, h.y, h.z}, {h.x, h.y, h.z}, {h.x, h.y, l.z}); // +y
    box.Quad({l.x, l.y, l.z}, {h.x, l.y, l.z}, {h.x, l.y, h.z}, {l.x, l.y, h.z}); // -y
    box.Quad({l.x, l.y, h.z}, {h.x, l.y, h.z}, {h.x, h.y, h.z}, {l.x, h.y, h.z}); // +z
    box.Quad({h.x, l.y, l.z}, {l.x, l.y, l.z}, {l.x, h.y, l.z}, {h.x, h.y, l.z}); // -z
    return box;
}

// Upright (along y) cylinder with caps, its base centred on `base`.
Solid Cylinder(const glm::vec3& base, float radius, float height, int segments)
{
    Solid cylinder;
    const glm::vec3 up(0.0f, 1.0f, 0.0f);
    for (int i = 0; i < segments; ++i) {
        const float a0 = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(segments);
        const float a1 = 2.0f * kPi * static_cast<float>(i + 1) / static_cast<float>(segments);
        const glm::vec3 d0(std::cos(a0), 0.0f, -std::sin(a0));
        const glm::vec3 d1(std::cos(a1), 0.0f, -std::sin(a1));
        // The side is smooth: each corner keeps its own radial normal.
        const uint32_t first = cylinder.Vertex(base + d0 * radius, d0);
        cylinder.Vertex(base + d1 * radius, d1);
        cylinder.Vertex(base + d1 * radius + up * height, d1);
        cylinder.Vertex(base + d0 * radius + up * height, d0);
        cylinder.indices.insert(cylinder.indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
        cylinder.Triangle(base + up * height, base + d0 * radius + up * height, base + d1 * radius + up * height);
        cylinder.Triangle(base, base + d1 * radius, base + d0 * radius);
    }
    return cylinder;
}

// Half a ring of square cross-section around the y axis, open towards +z:
// the podium's desk curves around the user standing at its centre.
Solid HalfSquareTorus(float innerRadius, float outerRadius, float low, float high, int segments)
{
    Solid torus;
    auto at = [](float angle, float radius, float y) {
        return glm::vec3(std::cos(angle) * radius, y, -std::sin(angle) * radius);
    };
    for (int i = 0; i < segments; ++i) {
        const float a0 = kPi * static_cast<float>(i) / static_cast<float>(segments);
        const float a1 = kPi * static_cast<float>(i + 1) / static_cast<float>(segments);
        torus.Quad(at(a0, innerRadius, high), at(a0, outerRadius, high), at(a1, outerRadius, high),
                   at(a1, innerRadius, high));
        torus.Quad(at(a1, innerRadius, low), at(a1, outerRadius, low), at(a0, outerRadius, low),
                   at(a0, innerRadius, low));
        torus.Quad(at(a0, outerRadius, low), at(a1, outerRadius, low), at(a1, outerRadius, high),
                   at(a0, outerRadius, high));
        torus.Quad(at(a1, innerRadius, low), at(a0, innerRadius, low), at(a0, innerRadius, high),
                   at(a1, innerRadius, high));
    }
    // The two open ends.
    torus.Quad(at(0.0f, innerRadius, low), at(0.0f, outerRadius, low), at(0.0f, outerRadius, high),
               at(0.0f, innerRadius, high));
    torus.Quad(at(kPi, outerRadius, low), at(kPi, innerRadius, low), at(kPi, innerRadius, high),
               at(kPi, outerRadius, high));
    return torus;
}

// A play symbol: a triangle in the xy plane pointing to +x, extruded along z.
Solid PlayPrism(float size, float depth)
{
    Solid prism;
    const float h = size * 0.5f, z = depth * 0.5f;
    const glm::vec3 a(-h * 0.8f, -h, 0.0f), b(h, 0.0f, 0.0f), c(-h * 0.8f, h, 0.0f);
    const glm::vec3 front(0.0f, 0.0f, z), back(0.0f, 0.0f, -z);
    prism.Triangle(a + front, b + front, c + front);
    prism.Triangle(c + back, b + back, a + back);
    prism.Quad(a + back, b + back, b + front, a + front);
    prism.Quad(b + back, c + back, c + front, b + front);
    prism.Quad(c + back, a + back, a + front, c + front);
    return prism;
}

// A model of named parts, each one geometry with one flat colour or one
// texture.
class Model {
public:
    struct Part {
        std::string name;
        Solid solid;
        glm::vec3 colour;           // linear RGB
        glm::vec3 translate{0.0f};
        std::string parent = {};    // empty: a top-level node
        // One per position when the part is textured (an unlit texture
        // material whose first slot its owner fills); empty otherwise.
        std::vector<glm::vec2> uvs = {};
        // Not empty: the part shows this texture (unlit) instead of the
        // colour, mapped flat over its x-y extent.
        std::string texture = {};
        // Not empty: the node's whole local matrix, 16 numbers row by row,
        // in place of the translation.
        std::vector<float> matrix = {};
    };

    // A part without triangles becomes a node without geometry.
    void Add(Part part) { m_parts.push_back(std::move(part)); }

    bool Write(const std::filesystem::path& file) const
    {
        SB::ModelWriter writer;
        writer.AddString("generator", "make_models");
        for (const Part& part : m_parts) {
            if (part.solid.indices.empty())
                continue;
            const std::string effect = part.name + "-effect";
            const std::string material = part.name + "-material";
            // A part is textured when it names a texture or brings its own
            // texture coordinates; a named texture without them is mapped flat.
            std::vector<glm::vec2> uvs = part.uvs;
            if (uvs.empty() && !part.texture.empty())
                uvs = FlatUVs(part.solid.positions);
            if (uvs.empty()) {
                writer.AddEffect(effect,
                                 SB::ModelWriter::MakeColorEffect(part.colour.r, part.colour.g, part.colour.b, 1.0f));
            } else {
                // Without a texture of its own the part names a stand-in
                // until its owner puts one in.
                writer.AddEffect(effect, TextureEffect(part.texture.empty() ? "LaserPointer.png" : part.texture));
            }
            writer.AddMaterial(material, effect);
            writer.AddGeometry(part.name + "-mesh", {SB::ModelWriter::MakeMesh(part.solid.positions, part.solid.normals,
                                                                                uvs, part.solid.indices, material)});
        }
        writer.SetScene(SceneText());
        std::filesystem::create_directories(file.parent_path());
        return writer.WriteFile(file);
    }

private:
    // Channels 0 and 1 both name the texture: the material factory's unlit
    // textured kind.
    static SB::EffectRecord TextureEffect(const std::string& texture)
    {
        SB::EffectRecord effect;
        for (int channel : {0, 1}) {
            effect.channels[static_cast<size_t>(channel)].kind = 2;
            effect.channels[static_cast<size_t>(channel)].texture = texture;
        }
        return effect;
    }
    // u along x and v down y over the positions' extent (v = 0 at the top,
    // as the texture's first row).
    static std::vector<glm::vec2> FlatUVs(const std::vector<glm::vec3>& positions)
    {
        glm::vec2 low(1e30f), high(-1e30f);
        for (const glm::vec3& p : positions) {
            low = glm::min(low, glm::vec2(p));
            high = glm::max(high, glm::vec2(p));
        }
        const glm::vec2 extent = glm::max(high - low, glm::vec2(1e-6f));
        std::vector<glm::vec2> uvs;
        for (const glm::vec3& p : positions)
            uvs.emplace_back((p.x - low.x) / extent.x, (high.y - p.y) / extent.y);
        return uvs;
    }

    std::string NodeText(const Part& part, const std::string& indent) const
    {
        char translate[96];
        std::snprintf(translate, sizeof(translate), "%g %g %g", part.translate.x, part.translate.y, part.translate.z);
        std::string text = indent + "<node name=\"" + part.name + "\">\n";
        if (part.matrix.size() == 16) {
            std::string numbers;
            for (const float value : part.matrix) {
                char number[32];
                std::snprintf(number, sizeof(number), numbers.empty() ? "%g" : " %g", value);
                numbers += number;
            }
            text += indent + "  <matrix>" + numbers + "</matrix>\n";
        } else {
            text += indent + "  <translate>" + translate + "</translate>\n";
        }
        if (!part.solid.indices.empty()) {
            text += indent + "  <instance_geometry url=\"#" + part.name + "-mesh\">\n";
            text += indent + "    <bind_material><technique_common>\n";
            text += indent + "      <instance_material symbol=\"" + part.name + "-material\" target=\"#" + part.name +
                    "-material\"/>\n";
            text += indent + "    </technique_common></bind_material>\n";
            text += indent + "  </instance_geometry>\n";
        }
        for (const Part& child : m_parts) {
            if (child.parent == part.name)
                text += NodeText(child, indent + "  ");
        }
        text += indent + "</node>\n";
        return text;
    }

    std::string SceneText() const
    {
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA>\n";
        text += "  <library_visual_scenes>\n    <visual_scene id=\"Scene\">\n";
        for (const Part& part : m_parts) {
            if (part.parent.empty())
                text += NodeText(part, "      ");
        }
        text += "    </visual_scene>\n  </library_visual_scenes>\n";
        text += "  <scene>\n    <instance_visual_scene url=\"#Scene\"/>\n  </scene>\n</COLLADA>\n";
        return text;
    }

    std::vector<Part> m_parts;
};

// The hand controllers differ in the control under the thumb and in their
// proportions; left and right hands are mirror images in x.
enum class ThumbControl { Touchpad, Thumbstick };

struct ControllerStyle {
    ThumbControl thumb;
    float halfWidth;  // of the body, along x
    float length;     // of the body, along z
    glm::vec3 bodyColour;
    glm::vec3 accentColour;
};

void AddController(Model& controller, const ControllerStyle& style, float hand)
{
    const glm::vec3 kTriggerColour(0.02f, 0.02f, 0.02f);
    const glm::vec3 kPipColour(0.1f, 0.9f, 0.2f);
    const float w = style.halfWidth, front = -0.5f * style.length, back = 0.5f * style.length;
    const Solid body = Box({-w, -0.015f, front}, {w, 0.015f, back});
    controller.Add({"body", body, style.bodyColour});
    controller.Add({"body_highlight", body, style.accentColour});
    // The trigger hangs under the front from a hinge along x at the body's
    // underside; its geometry is placed about the hinge so that it turns there.
    controller.Add({"trigger", Box({-0.008f, -0.03f, -0.02f}, {0.008f, 0.0f, 0.0f}), kTriggerColour,
                    {0.0f, -0.015f, front + 0.035f}});
    Solid grips = Box({-w - 0.004f, -0.01f, 0.0f}, {-w, 0.01f, 0.04f});
    grips.Append(Box({w, -0.01f, 0.0f}, {w + 0.004f, 0.01f, 0.04f}));
    controller.Add({"grip", grips, style.accentColour});
    controller.Add({"menu_button", Box({-0.005f, 0.0f, -0.004f}, {0.005f, 0.004f, 0.004f}), style.accentColour,
                    {0.0f, 0.015f, 0.02f}});
    // The thumb's control sits towards the inside of the hand.
    const glm::vec3 thumbAt(style.thumb == ThumbControl::Touchpad ? 0.0f : -0.006f * hand, 0.015f, front + 0.04f);
    // Every model has both nodes, the one it lacks empty, so that one
    // description of moving parts serves all of them.
    const Solid touchpad = Cylinder({0.0f, 0.0f, 0.0f}, 0.016f, 0.002f, 24);
    const Solid thumbstick = Cylinder({0.0f, 0.0f, 0.0f}, 0.007f, 0.012f, 16);
    const bool hasTouchpad = style.thumb == ThumbControl::Touchpad;
    controller.Add({"touchpad", hasTouchpad ? touchpad : Solid(), kTriggerColour, thumbAt});
    controller.Add({"thumbstick", hasTouchpad ? Solid() : thumbstick, kTriggerColour, thumbAt});
    const float pipHeight = style.thumb == ThumbControl::Touchpad ? 0.003f : 0.013f;
    controller.Add({"track_pip_group1", Cylinder({0.0f, 0.0f, 0.0f}, 0.003f, 0.002f, 12), kPipColour,
                    thumbAt + glm::vec3(0.0f, pipHeight, 0.0f)});
    const glm::vec3 kDisplayColour(0.01f, 0.01f, 0.015f);
    controller.Add({"display", Box({-0.7f * w, 0.015f, 0.005f}, {0.7f * w, 0.0155f, back - 0.01f}), kDisplayColour});
}

const glm::vec3 kDarkGrey(0.05f, 0.05f, 0.055f);
const glm::vec3 kMidGrey(0.25f, 0.25f, 0.27f);
const glm::vec3 kLightGrey(0.6f, 0.6f, 0.62f);
const glm::vec3 kWood(0.35f, 0.2f, 0.09f);
const glm::vec3 kAccent(0.1f, 0.35f, 0.8f);
const glm::vec3 kRed(0.8f, 0.02f, 0.02f);

// A solid turned from y-up into room space (z up): y becomes z, z becomes -y.
Solid ZUp(Solid solid)
{
    for (glm::vec3& p : solid.positions)
        p = glm::vec3(p.x, -p.z, p.y);
    for (glm::vec3& n : solid.normals)
        n = glm::vec3(n.x, -n.z, n.y);
    return solid;
}

// A chair built y-up and facing -z turned into room space facing -x: x
// becomes y, y becomes z, z becomes x.
Solid ChairSpace(Solid solid)
{
    for (glm::vec3& p : solid.positions)
        p = glm::vec3(p.z, p.x, p.y);
    for (glm::vec3& n : solid.normals)
        n = glm::vec3(n.z, n.x, n.y);
    return solid;
}

// A camera node's matrix, row by row: at `position`, looking at `target`,
// z up (a camera looks along its -z axis).
std::vector<float> CameraMatrix(const glm::vec3& position, const glm::vec3& target)
{
    const glm::vec3 forward = glm::normalize(target - position);
    const glm::vec3 right = glm::normalize(glm::cross(forward, glm::vec3(0.0f, 0.0f, 1.0f)));
    const glm::vec3 up = glm::cross(right, forward);
    const glm::vec3 back = -forward;
    return {right.x, up.x, back.x, position.x, right.y, up.y, back.y, position.y,
            right.z, up.z, back.z, position.z, 0.0f,    0.0f, 0.0f,   1.0f};
}

// The room, 8 by 8 metres and 3 high around the origin, in room space (z
// up): the floor "Plane014" and the carpet "Plane007", the walls, the
// windowed wall "wall_px002" at +x and its closed stand-in "wall_px001"
// (hidden until the windows are), the ceiling, and three TVs on the wall at
// +y: the frames "Box001" to "Box003" with their screens "TV", "TV001" and
// "TV002" as children (textured, facing -y, the screen's texture upright).
// The empty nodes "WalkingDummyMin" and "WalkingDummyMax" mark the walking
// area's corners, "Camera_000" to "Camera_008" the intro flight.
bool WriteRoom(const std::filesystem::path& file)
{
    const glm::vec3 kFloor(0.3f, 0.22f, 0.15f);
    const glm::vec3 kCarpet(0.12f, 0.16f, 0.25f);
    const glm::vec3 kWall(0.7f, 0.7f, 0.68f);
    const glm::vec3 kCeiling(0.8f, 0.8f, 0.8f);
    const glm::vec3 kFrame(0.04f, 0.04f, 0.045f);
    Model room;
    room.Add({"Plane014", Box({-4.0f, -4.0f, -0.02f}, {4.0f, 4.0f, 0.0f}), kFloor});
    room.Add({"Plane007", Box({-1.8f, -1.8f, 0.0f}, {1.8f, 1.8f, 0.005f}), kCarpet});
    room.Add({"wall_nx", Box({-4.1f, -4.0f, 0.0f}, {-4.0f, 4.0f, 3.0f}), kWall});
    room.Add({"wall_py", Box({-4.0f, 4.0f, 0.0f}, {4.0f, 4.1f, 3.0f}), kWall});
    room.Add({"wall_ny", Box({-4.0f, -4.1f, 0.0f}, {4.0f, -4.0f, 3.0f}), kWall});
    room.Add({"wall_px001", Box({4.0f, -4.0f, 0.0f}, {4.1f, 4.0f, 3.0f}), kWall});
    Solid windowed = Box({4.0f, -4.0f, 0.0f}, {4.1f, 4.0f, 0.9f});
    windowed.Append(Box({4.0f, -4.0f, 2.4f}, {4.1f, 4.0f, 3.0f}));
    for (const float y : {-4.0f, -0.4f, 3.2f})
        windowed.Append(Box({4.0f, y, 0.9f}, {4.1f, y + 0.8f, 2.4f}));
    room.Add({"wall_px002", windowed, kWall});
    room.Add({"ceiling", Box({-4.0f, -4.0f, 3.0f}, {4.0f, 4.0f, 3.05f}), kCeiling});
    const struct {
        const char* frame;
        const char* screen;
        float centre;
        float width;
        float bottom;
    } tvs[] = {{"Box001", "TV", 0.0f, 2.2f, 1.0f}, {"Box002", "TV001", -2.6f, 1.4f, 1.2f},
               {"Box003", "TV002", 2.6f, 1.4f, 1.2f}};
    for (const auto& tv : tvs) {
        // Screens of the TV framebuffer's shape, 640 by 420.
        const float height = tv.width * 420.0f / 640.0f;
        const float x0 = tv.centre - 0.5f * tv.width, x1 = tv.centre + 0.5f * tv.width;
        const float z0 = tv.bottom, z1 = tv.bottom + height;
        room.Add({tv.frame, Box({x0 - 0.06f, 3.92f, z0 - 0.06f}, {x1 + 0.06f, 4.0f, z1 + 0.06f}), kFrame});
        Solid screen;
        const float y = 3.915f;
        screen.Quad({x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1});
        room.Add({tv.screen, screen, kCeiling, {0.0f, 0.0f, 0.0f}, tv.frame, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}});
    }
    room.Add({"WalkingDummyMin", Solid(), kWall, {-2.5f, -2.5f, 0.0f}});
    room.Add({"WalkingDummyMax", Solid(), kWall, {2.5f, 2.5f, 0.0f}});
    // From the back of the room round the table to the main TV.
    const glm::vec3 path[9][2] = {
        {{0.0f, -3.5f, 1.8f}, {0.0f, 4.0f, 1.6f}},  {{-2.5f, -2.5f, 1.8f}, {0.0f, 0.0f, 0.8f}},
        {{-3.0f, 0.0f, 1.6f}, {0.0f, 0.0f, 0.8f}},  {{-3.0f, 0.0f, 1.6f}, {0.0f, 4.0f, 1.6f}},
        {{-2.0f, 2.0f, 1.7f}, {0.0f, 4.0f, 1.6f}},  {{2.5f, -2.5f, 1.8f}, {0.0f, 0.0f, 0.8f}},
        {{3.0f, 0.0f, 1.6f}, {0.0f, 0.0f, 0.8f}},   {{3.0f, 0.0f, 1.6f}, {0.0f, 4.0f, 1.6f}},
        {{0.0f, 0.5f, 1.7f}, {0.0f, 4.0f, 1.7f}},
    };
    for (int i = 0; i < 9; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "Camera_%03d", i);
        room.Add({name, Solid(), kWall, {0.0f, 0.0f, 0.0f}, "", {}, {}, CameraMatrix(path[i][0], path[i][1])});
    }
    return room.Write(file);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_models <data folder>\n");
        return 2;
    }
    const std::filesystem::path models = std::filesystem::path(argv[1]) / "models";
    bool ok = true;

    {
        // The podium colours "Sphere" per button; the two rings stay white.
        // The podium's frame is z up, so the button stands along z.
        Model button;
        button.Add({"Sphere", Box({-0.03f, -0.03f, 0.0f}, {0.03f, 0.03f, 0.02f}), kAccent});
        button.Add({"Cylinder", Box({-0.04f, -0.04f, -0.01f}, {0.04f, 0.04f, 0.0f}), kLightGrey});
        button.Add({"Cylinder.001", Box({-0.045f, -0.045f, -0.015f}, {0.045f, 0.045f, -0.01f}), kLightGrey});
        ok &= button.Write(models / "Podium" / "Button.bdae");
    }
    {
        Model desk;
        desk.Add({"Desk", HalfSquareTorus(0.45f, 0.6f, 0.95f, 1.0f, 32), kMidGrey});
        ok &= desk.Write(models / "Podium" / "HalfSquareTorus.bdae");
    }
    {
        Model play;
        play.Add({"PlayButton", PlayPrism(0.05f, 0.01f), kLightGrey});
        ok &= play.Write(models / "PlayPauseButton" / "PlayButton.bdae");
    }
    {
        Model microphone;
        Solid mic = Cylinder({0.0f, 0.0f, 0.0f}, 0.008f, 0.12f, 16);
        mic.Append(Cylinder({0.0f, 0.12f, 0.0f}, 0.018f, 0.04f, 16));
        microphone.Add({"Mic", mic, kMidGrey});
        // The muted sign: a red bar across the head, shown only while muted.
        microphone.Add({"MicSign", Box({-0.03f, 0.135f, -0.022f}, {0.03f, 0.145f, -0.019f}), kRed});
        ok &= microphone.Write(models / "Microphone" / "Microphone.bdae");
    }
    {
        Model handle;
        handle.Add({"handle", Box({-0.1f, -0.01f, -0.01f}, {0.1f, 0.01f, 0.01f}), kDarkGrey});
        // The glow shell is drawn separately from the handle, around it.
        handle.Add({"glow", Box({-0.105f, -0.015f, -0.015f}, {0.105f, 0.015f, 0.015f}), kAccent, {0.0f, 0.0f, 0.0f},
                    "handle"});
        ok &= handle.Write(models / "VirtualDisplayHandle" / "handle.bdae");
    }
    {
        // The dial faces +z; its four digit faces lie on the case's front,
        // hours then minutes along +x.
        Model watch;
        watch.Add({"case", Box({-0.025f, -0.015f, -0.004f}, {0.025f, 0.015f, 0.004f}), kDarkGrey});
        watch.Add({"strap", Box({-0.012f, -0.045f, -0.006f}, {0.012f, 0.045f, 0.0f}), kMidGrey});
        const float xs[4] = {-0.021f, -0.01f, 0.002f, 0.013f};
        for (int digit = 0; digit < 4; ++digit) {
            Solid face;
            const float x0 = xs[digit], x1 = x0 + 0.008f, z = 0.0041f;
            face.Quad({x0, -0.008f, z}, {x1, -0.008f, z}, {x1, 0.008f, z}, {x0, 0.008f, z});
            Model::Part part{"segDisplay_" + std::to_string(digit), face, kLightGrey};
            part.texture = "7_segment_0.pvr";
            watch.Add(part);
        }
        ok &= watch.Write(models / "Wristwatch" / "Wristwatch.bdae");
    }
    {
        Model camera;
        camera.Add({"CameraBody", Box({-0.06f, -0.04f, -0.03f}, {0.06f, 0.04f, 0.05f}), kDarkGrey});
        Solid lens = Cylinder({0.0f, 0.0f, 0.0f}, 0.025f, 0.04f, 24);
        // Turn the upright lens to look along -z.
        for (size_t i = 0; i < lens.positions.size(); ++i) {
            const glm::vec3 p = lens.positions[i], n = lens.normals[i];
            lens.positions[i] = glm::vec3(p.x, p.z, -p.y - 0.03f);
            lens.normals[i] = glm::vec3(n.x, n.z, -n.y);
        }
        camera.Add({"Lens", lens, kMidGrey, {0.0f, 0.0f, 0.0f}, "CameraBody"});
        ok &= camera.Write(models / "DroneCamera" / "CameraModel.bdae");
    }
    {
        Model table;
        table.Add({"TableTop", ZUp(Box({-1.5f, 0.72f, -0.6f}, {1.5f, 0.76f, 0.6f})), kWood});
        Solid legs;
        for (const float x : {-1.35f, 1.35f})
            for (const float z : {-0.45f, 0.45f})
                legs.Append(Box({x - 0.04f, 0.0f, z - 0.04f}, {x + 0.04f, 0.72f, z + 0.04f}));
        table.Add({"TableLegs", ZUp(legs), kDarkGrey, {0.0f, 0.0f, 0.0f}, "TableTop"});
        ok &= table.Write(models / "ConferenceTable" / "ConferenceTable.bdae");
    }
    {
        Model table;
        table.Add({"TableTop", ZUp(Cylinder({0.0f, 0.72f, 0.0f}, 0.9f, 0.04f, 48)), kWood});
        Solid stand = Cylinder({0.0f, 0.0f, 0.0f}, 0.06f, 0.72f, 24);
        stand.Append(Cylinder({0.0f, 0.0f, 0.0f}, 0.35f, 0.02f, 32));
        table.Add({"TableStand", ZUp(stand), kDarkGrey, {0.0f, 0.0f, 0.0f}, "TableTop"});
        ok &= table.Write(models / "RoundTable" / "RoundTable.bdae");
    }
    {
        // Every part a top-level node: the room draws each part for all
        // chairs at once.
        Model chair;
        chair.Add({"Seat", ChairSpace(Box({-0.24f, 0.45f, -0.24f}, {0.24f, 0.52f, 0.24f})), kMidGrey});
        chair.Add({"Back", ChairSpace(Box({-0.22f, 0.55f, 0.2f}, {0.22f, 1.0f, 0.25f})), kMidGrey});
        Solid base = Cylinder({0.0f, 0.05f, 0.0f}, 0.03f, 0.4f, 16);
        // Four spokes on the floor.
        base.Append(Box({-0.3f, 0.0f, -0.025f}, {0.3f, 0.05f, 0.025f}));
        base.Append(Box({-0.025f, 0.0f, -0.3f}, {0.025f, 0.05f, 0.3f}));
        chair.Add({"Base", ChairSpace(base), kDarkGrey});
        ok &= chair.Write(models / "OfficeChair" / "OfficeChair.bdae");
    }
    ok &= WriteRoom(models / "room" / "room_0_windows.bdae");

    {
        const glm::vec3 kOrange(1.0f, 0.45f, 0.05f);
        Model wand;
        AddController(wand, {ThumbControl::Touchpad, 0.02f, 0.16f, kDarkGrey, kAccent}, 1.0f);
        ok &= wand.Write(models / "Controllers" / "ViveWand.bdae");
        const struct {
            const char* family;
            ControllerStyle style;
        } families[] = {
            {"Oculus", {ThumbControl::Thumbstick, 0.018f, 0.11f, kDarkGrey, kMidGrey}},
            {"Windows", {ThumbControl::Thumbstick, 0.02f, 0.13f, kMidGrey, kAccent}},
            {"Reverb", {ThumbControl::Thumbstick, 0.019f, 0.12f, kDarkGrey, kOrange}},
        };
        for (const auto& family : families) {
            for (const float hand : {-1.0f, 1.0f}) {
                Model controller;
                AddController(controller, family.style, hand);
                const std::string name = std::string(family.family) + (hand < 0.0f ? "Left" : "Right") + ".bdae";
                ok &= controller.Write(models / "Controllers" / name);
            }
        }
        Model indicator;
        // A small marker floating above the front of the controller.
        indicator.Add({"arrow", PlayPrism(0.02f, 0.004f), kOrange, {0.0f, 0.04f, -0.04f}});
        ok &= indicator.Write(models / "Controllers" / "Indicator.bdae");
    }
    {
        // The board is a box from the origin to (0.46, 0.03, 0.32); the
        // screen faces -y, a hair in front of the board, with its corner
        // at (0.0225, 0.01) and u along x, v along z.
        Model tablet;
        tablet.Add({"Board", Box({0.0f, 0.0f, 0.0f}, {0.46f, 0.03f, 0.32f}), kDarkGrey});
        Solid screen;
        const float y = -0.001f, x0 = 0.0225f, x1 = 0.4375f, z0 = 0.01f, z1 = 0.31f;
        screen.Quad({x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1});
        tablet.Add({"Screen", screen, kLightGrey, {0.0f, 0.0f, 0.0f}, "", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}});
        ok &= tablet.Write(models / "Tablet" / "Tablet.bdae");
    }

    if (!ok) {
        std::fprintf(stderr, "make_models: some models could not be written below %s\n", models.string().c_str());
        return 1;
    }
    return 0;
}
