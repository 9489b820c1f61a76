// FBX materials and textures (with the embedded images of the scene's
// videos), and the animation objects: stacks, layers, curve nodes and
// curves, with the evaluation of a curve node at a given time.
#include "openfbx/OfbxInternals.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ofbx {

namespace {

// The value of a "P" entry's property `index` as a double; false when the
// entry is too short or the value's size is not a double's.
bool entry_double(const Element& entry, int index, double& out)
{
    const Property* property = entry.property(index);
    if (!property || !property->m_value.convertible(sizeof(double))) {
        return false;
    }
    out = property->m_value.to_double();
    return true;
}

// Reads the channels from properties 4, 5 and 6, counted from zero. All three are read before
// `out` is written, so an entry with a missing or badly sized channel keeps the colour's earlier
// value whole.
bool entry_color(const Element& entry, Color& out)
{
    double r, g, b;
    if (!entry_double(entry, 4, r) || !entry_double(entry, 5, g) || !entry_double(entry, 6, b)) {
        return false;
    }
    out = {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
    return true;
}

void entry_factor(const Element& entry, double& out)
{
    double value;
    if (entry_double(entry, 4, value)) {
        // The value is rounded to float before it is widened again, so 0.1 is stored as about
        // 0.1000000015. An entry that cannot be read leaves `out` as it was.
        out = static_cast<float>(value);
    }
}

bool is_array(const Property& property)
{
    switch (property.m_type) {
    case 'd':
    case 'f':
    case 'i':
    case 'l':
        return true;
    default:
        return false;
    }
}

// Reads a key array: false when it cannot be read; `skipped` when the
// property is no array, or an array without keys.
template <typename T>
bool read_keys(const Element* element, std::vector<T>& out, bool& skipped)
{
    // A missing element is no failure and does not set `skipped`. The length comparison in
    // parse_animation_curve then decides: times without values fail, while both missing give an
    // empty curve.
    if (!element || !element->m_first_property) {
        return true;
    }
    const Property& property = *element->m_first_property;
    if (!is_array(property)) {
        skipped = true;
        return true;
    }
    const int count = checked_array_count(property);
    if (count < 0) {
        return false;
    }
    if (count == 0) {
        skipped = true;
        return true;
    }
    out.resize(static_cast<size_t>(count));
    // `values` takes the buffer size as an int, so the product is formed in 64 bits first:
    // 300,000,000 keys of 8 bytes make 2,400,000,000, above 2,147,483,647, and fail here instead
    // of wrapping in the cast.
    const u64 bytes = u64(count) * sizeof(T);
    if (bytes > u64(std::numeric_limits<int>::max())) {
        return false;
    }
    return property.values(out.data(), static_cast<int>(bytes));
}

} // namespace

Material::Material(const Scene& scene, const Element& element) : Object(scene, element) {}

// Starts from the constructed defaults and overwrites those named in "Properties70". The walk does
// not stop at a match, so of two readable entries with one name the later wins. The caller must
// add the result to m_created.
Material* parse_material(const Scene& scene, const Element& element, Allocator& allocator)
{
    Material* material = allocator.make<Material>(scene, element);
    const Element* properties = element.find_child("Properties70");
    if (!properties) {
        return material;
    }
    for (const Element* entry = properties->m_child; entry; entry = entry->m_sibling) {
        if (!(entry->m_id == "P") || !entry->m_first_property) {
            continue;
        }
        const DataView& name = entry->m_first_property->m_value;
        if (name == "DiffuseColor") {
            entry_color(*entry, material->m_diffuse_color);
        } else if (name == "SpecularColor") {
            entry_color(*entry, material->m_specular_color);
        } else if (name == "ReflectionColor") {
            entry_color(*entry, material->m_reflection_color);
        } else if (name == "AmbientColor") {
            entry_color(*entry, material->m_ambient_color);
        } else if (name == "EmissiveColor") {
            entry_color(*entry, material->m_emissive_color);
        } else if (name == "DiffuseFactor") {
            entry_factor(*entry, material->m_diffuse_factor);
        } else if (name == "SpecularFactor") {
            entry_factor(*entry, material->m_specular_factor);
        } else if (name == "ReflectionFactor") {
            entry_factor(*entry, material->m_reflection_factor);
        } else if (name == "Shininess") {
            entry_factor(*entry, material->m_shininess);
        } else if (name == "ShininessExponent") {
            entry_factor(*entry, material->m_shininess_exponent);
        } else if (name == "AmbientFactor") {
            entry_factor(*entry, material->m_ambient_factor);
        } else if (name == "BumpFactor") {
            entry_factor(*entry, material->m_bump_factor);
        } else if (name == "EmissiveFactor") {
            entry_factor(*entry, material->m_emissive_factor);
        }
    }
    return material;
}

Texture* parse_texture(const Scene& scene, const Element& element, Allocator& allocator)
{
    Texture* texture = allocator.make<Texture>(scene, element);
    auto first_value = [&element](const char* name, DataView& out) {
        const Element* child = element.find_child(name);
        if (child && child->m_first_property) {
            out = child->m_first_property->m_value;
        }
    };
    first_value("FileName", texture->m_filename);
    first_value("Media", texture->m_media);
    first_value("RelativeFilename", texture->m_relative_filename);
    return texture;
}

DataView Texture::embedded_data() const
{
    if (m_media.empty()) {
        return m_media;
    }
    for (const Video& video : m_scene->m_videos) {
        // Sizes are compared first because std::equal reads as many bytes from m_media as
        // video.media holds. The first video with the same name wins.
        if (video.media.size() == m_media.size() &&
            std::equal(video.media.begin, video.media.end, m_media.begin)) {
            return video.content;
        }
    }
    return DataView{};
}

AnimationCurve* parse_animation_curve(const Scene& scene, const Element& element, Allocator& allocator)
{
    AnimationCurve* curve = allocator.make<AnimationCurve>(scene, element);
    bool skipped = false;
    if (!read_keys(element.find_child("KeyTime"), curve->m_times, skipped) ||
        !read_keys(element.find_child("KeyValueFloat"), curve->m_values, skipped)) {
        // The curve is not in m_created yet, so ~Scene would not destroy it; the explicit call
        // releases the key vectors.
        curve->~AnimationCurve();
        set_error("Invalid animation curve");
        return nullptr;
    }
    if (skipped) {
        // Keys that are no array, or none at all, leave the curve empty.
        curve->m_times.clear();
        curve->m_values.clear();
    }
    // Key i is the pair m_times[i], m_values[i], and the evaluation indexes both by the size of
    // m_times, so unequal lengths cannot be accepted.
    if (curve->m_times.size() != curve->m_values.size()) {
        curve->~AnimationCurve();
        set_error("Invalid animation curve");
        return nullptr;
    }
    return curve;
}

AnimationCurveNode::AnimationCurveNode(const Scene& scene, const Element& element) : Object(scene, element)
{
    static const char* const names[3] = {"d|X", "d|Y", "d|Z"};
    for (int c = 0; c < 3; ++c) {
        const Element* entry = resolve_property(names[c]);
        double value;
        if (entry && entry_double(*entry, 4, value)) {
            m_defaults[c] = static_cast<float>(value);
        }
    }
}

// Evaluates each component on its own: the first key at or after the time ends the segment, and
// the value is linear between it and the key before. Keys at ticks 0 and 100 with values 2 and 6
// give 3 at tick 25, as x is 0.25. The search relies on ascending times.
Vec3 AnimationCurveNode::node_local_transform(double time) const
{
    // Ticks truncated toward zero; times beyond the tick range saturate.
    const double ticks = time * static_cast<double>(kTicksPerSecond);
    i64 t = 0;
    // Casting a double outside the i64 range is undefined, so the limits sit just inside about
    // 9.223e18. NaN fails both comparisons and leaves t at 0.
    if (ticks >= 9.2e18) {
        t = std::numeric_limits<i64>::max();
    } else if (ticks <= -9.2e18) {
        t = std::numeric_limits<i64>::min();
    } else if (!std::isnan(ticks)) {
        t = static_cast<i64>(ticks);
    }
    float result[3];
    for (int c = 0; c < 3; ++c) {
        const AnimationCurve* curve = m_curves[c].curve;
        if (!curve || curve->m_times.empty()) {
            result[c] = m_defaults[c];
            continue;
        }
        const std::vector<i64>& times = curve->m_times;
        const std::vector<float>& values = curve->m_values;
        const size_t n = times.size();
        // Clamping holds the end values: a time before the first key gives x = 0 at i = 1, and one
        // past the last key evaluates at the last key's tick. A curve of one key skips the loop
        // and keeps values[0].
        const i64 clamped = std::min(std::max(t, times.front()), times.back());
        result[c] = values[0];
        for (size_t i = 1; i < n; ++i) {
            if (times[i] >= clamped) {
                // Two keys at one tick would divide by zero. This is reached only for the first
                // two keys, as a later pair already stops the search at its first key: keys at 0,
                // 10, 10 with values 1, 2, 5 give 2 at tick 10.
                if (times[i] == times[i - 1]) {
                    result[c] = values[i];
                } else {
                    const auto x = static_cast<float>((static_cast<double>(clamped) - static_cast<double>(times[i - 1])) /
                                                      (static_cast<double>(times[i]) - static_cast<double>(times[i - 1])));
                    result[c] = values[i - 1] * (1 - x) + values[i] * x;
                }
                break;
            }
        }
    }
    return {result[0], result[1], result[2]};
}

const AnimationCurveNode* AnimationLayer::curve_node(const Object& bone, const char* property) const
{
    for (const AnimationCurveNode* node : m_curve_nodes) {
        // Both fields are set by `connect` when the curve node is linked under a node. The bone is
        // compared by address, and the first match in link order wins.
        if (node->m_bone == &bone && node->m_bone_link_property == property) {
            return node;
        }
    }
    return nullptr;
}

const AnimationCurveNode* AnimationLayer::curve_node(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_curve_nodes.size()) {
        return nullptr;
    }
    return m_curve_nodes[static_cast<size_t>(index)];
}

const AnimationLayer* AnimationStack::layer(int index) const
{
    return static_cast<const AnimationLayer*>(resolve_object_link(ObjectType::ANIMATION_LAYER, nullptr, index));
}

} // namespace ofbx
