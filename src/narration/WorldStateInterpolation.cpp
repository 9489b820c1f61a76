/*
 * Builds the world state between two key frames. InterpolateWorldStateInto turns the time into an
 * eased weight h, makes the result a reset state, then overwrites it field after field through the
 * Blend helpers. Matrices and cut planes pass through KeyFrameTransform, while lists, boxes and
 * JSON documents are mixed number by number. The helpers read from both key frames and write only
 * to the result, so the result must be a third object. The one piece of shared state is a reset
 * state that is built once and then only copied from.
 */
#include "narration/WorldStateInterpolation.h"

#include "narration/KeyFrameTransform.h"

#include "foundation/JsonParse.h"

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace Narration {

namespace {

namespace G = StateSync::GlobalBlock;
using StateSync::DynamicState;
using StateSync::WorldState;

// Goes through decomposed transforms because mixing two rotation matrices element by element would
// shrink and skew the axes on the way.
glm::mat4 BlendMatrix(const glm::mat4& from, const glm::mat4& to, float h, bool withScale)
{
    const KeyFrameTransform blend =
        InterpolateKeyFrameTransform(KeyFrameTransform::Decompose(from), KeyFrameTransform::Decompose(to), h);
    return blend.Compose(withScale);
}

// `right` is multiplied on the right, so it acts on a point before the blended matrix does; the
// default identity leaves the plain blend.
void BlendMatrixField(const WorldState& from, const WorldState& to, WorldState& result,
                      const StateSync::BlockField& field, float h, const glm::mat4& right = glm::mat4(1.0f))
{
    result.Set(field, BlendMatrix(from.Get<glm::mat4>(field), to.Get<glm::mat4>(field), h, true) * right);
}

// The turn that takes +Z onto the plane's normal. A normal facing straight
// down has no axis perpendicular to both: a half turn about x serves.
glm::quat RotationOntoNormal(const glm::vec3& normal)
{
    // A zero-length normal falls back to +Z, which avoids a division by zero and yields the
    // identity rotation below.
    const float length = glm::length(normal);
    const glm::vec3 n = length > 0.0f ? normal / length : glm::vec3(0.0f, 0.0f, 1.0f);
    // With x and y both zero the axis below would have no length and normalising it would give
    // NaN, so both poles are answered here.
    if (n.x == 0.0f && n.y == 0.0f)
        return n.z >= 0.0f ? glm::quat(1.0f, 0.0f, 0.0f, 0.0f) : glm::quat(0.0f, 1.0f, 0.0f, 0.0f);
    // This is the cross product of +Z and n. For n = (1, 0, 0) the axis is (0, 1, 0) and the angle
    // acos(0), a quarter turn that takes +Z to +X.
    const glm::vec3 axis = glm::normalize(glm::vec3(-n.y, n.x, 0.0f));
    // Rounding can leave n.z slightly beyond 1, where acos returns NaN; hence the clamp.
    return glm::angleAxis(std::acos(std::clamp(n.z, -1.0f, 1.0f)), axis);
}

// Expresses a plane as a transform so that it can be blended like one: the position is the normal
// times w, the rotation takes +Z onto the normal. For a unit normal, (0, 0, 1, 2) gives position
// (0, 0, 2), and BlendCutPlanes gets w back as dot(position, normal) = 2.
KeyFrameTransform PlaneRecord(const glm::vec4& plane)
{
    KeyFrameTransform record;
    record.position = glm::vec3(plane) * plane.w;
    record.rotation = RotationOntoNormal(glm::vec3(plane));
    return record;
}

// The comparison is exact: one tiny non-zero component is enough for a plane to count as set.
bool IsAllZero(const glm::vec4& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f && v.w == 0.0f; }

void BlendCutPlanes(const WorldState& from, const WorldState& to, WorldState& result, float h)
{
    // The count follows from the field's size in the block, so the loop covers the whole array if
    // that size changes.
    constexpr uint32_t kPlaneCount = G::Cutplanes.size / sizeof(glm::vec4);
    for (uint32_t i = 0; i < kPlaneCount; ++i) {
        const glm::vec4 a = from.Get<glm::vec4>(G::Cutplanes, i);
        const glm::vec4 b = to.Get<glm::vec4>(G::Cutplanes, i);
        glm::vec4 plane = a;
        // An all-zero plane has no normal to turn. If either side is one, the earlier plane stays
        // for the whole blend, so a plane set only in `to` does not fade in.
        if (!IsAllZero(a) && !IsAllZero(b)) {
            const KeyFrameTransform blend = InterpolateKeyFrameTransform(PlaneRecord(a), PlaneRecord(b), h);
            const glm::vec3 normal = blend.rotation * glm::vec3(0.0f, 0.0f, 1.0f);
            // The blended position need not lie along the blended normal, so w is its projection
            // onto that normal, which keeps the plane passing through the position.
            plane = glm::vec4(normal, glm::dot(blend.position, normal));
        }
        result.Set(G::Cutplanes, plane, i);
    }
}

void BlendRegionOfInterest(const WorldState& from, const WorldState& to, WorldState& result, float h)
{
    using Box = std::array<float, 6>;
    const Box a = from.Get<Box>(G::ROI);
    const Box b = to.Get<Box>(G::ROI);
    const auto allZero = [](const Box& box) {
        return std::all_of(box.begin(), box.end(), [](float v) { return v == 0.0f; });
    };
    // As with the planes, an all-zero box on either side keeps the earlier box; blending would
    // shrink it towards the origin or grow it from there. Otherwise each number moves by h: 2 to 6
    // at h = 0.25 gives 3.
    Box box = a;
    if (!allZero(a) && !allZero(b))
        for (size_t i = 0; i < box.size(); ++i)
            box[i] = a[i] + (b[i] - a[i]) * h;
    result.Set(G::ROI, box);
}

// Blends the entries both lists have and copies the rest of the longer list unchanged. Lists of 2
// and 5 entries give 5 at every h, the last three straight from the longer one; an empty list
// therefore gives the other.
template <typename Element>
std::vector<Element> BlendList(const std::vector<Element>& from, const std::vector<Element>& to, float h)
{
    const size_t shorter = std::min(from.size(), to.size());
    std::vector<Element> list;
    list.reserve(std::max(from.size(), to.size()));
    for (size_t i = 0; i < shorter; ++i)
        list.push_back((1.0f - h) * from[i] + h * to[i]);
    const std::vector<Element>& longer = from.size() > to.size() ? from : to;
    list.insert(list.end(), longer.begin() + static_cast<std::ptrdiff_t>(shorter), longer.end());
    return list;
}

using OpacityPairs = std::vector<std::pair<float, float>>;

// Pairs have no arithmetic of their own, so they travel through BlendList as vec2; both members of
// a pair are blended, not just the second.
OpacityPairs BlendPairs(const OpacityPairs& from, const OpacityPairs& to, float h)
{
    std::vector<glm::vec2> a(from.size()), b(to.size());
    std::transform(from.begin(), from.end(), a.begin(), [](const auto& p) { return glm::vec2(p.first, p.second); });
    std::transform(to.begin(), to.end(), b.begin(), [](const auto& p) { return glm::vec2(p.first, p.second); });
    const std::vector<glm::vec2> blend = BlendList(a, b, h);
    OpacityPairs pairs(blend.size());
    std::transform(blend.begin(), blend.end(), pairs.begin(), [](const glm::vec2& v) { return std::pair(v.x, v.y); });
    return pairs;
}

// Empty or unreadable text becomes a null value, which InterpolateUniformsJson takes as an absent
// side and answers with the other document.
Json::Value ParseDocument(const std::string& text)
{
    Json::Value document;
    if (text.empty())
        return document;
    // A fresh null is returned on failure because the parser may have filled `document` in part.
    if (!SB::ParseJson(text, document))
        return Json::Value();
    return document;
}

std::string WriteDocument(const Json::Value& document)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, document);
}

// The member's text: strings as they are, numbers and flags as jsoncpp
// writes them, anything else empty.
std::string MemberText(const Json::Value& value)
{
    if (value.isString() || value.isNumeric() || value.isBool())
        return value.asString();
    return {};
}

// Counts runs of characters between white space, so " 1  0.5 " gives 2. The count decides how many
// numbers a member is read and written with.
size_t CountTokens(const std::string& text)
{
    size_t count = 0;
    bool inToken = false;
    for (const char c : text) {
        // The cast matters: isspace is undefined for negative values, which a plain char can hold
        // for non-ASCII bytes.
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        count += !space && !inToken ? 1 : 0;
        inToken = !space;
    }
    return count;
}

// The first `count` numbers of the text; those it does not hold read as 0.
std::array<float, 4> Numbers(const std::string& text, size_t count)
{
    std::array<float, 4> numbers{};
    const char* at = text.c_str();
    for (size_t i = 0; i < count && i < numbers.size(); ++i) {
        char* end = nullptr;
        numbers[i] = std::strtof(at, &end);
        // strtof leaves `end` at the start when it finds no number. Stopping there keeps the
        // remaining entries at 0: "1 x 3" reads as 1, 0, 0.
        if (end == at)
            break;
        at = end;
    }
    return numbers;
}

void BlendDocumentSlot(const WorldState& from, const WorldState& to, WorldState& result, int slot, float h)
{
    std::string a, b;
    from.Dynamic().GetString(slot, a);
    to.Dynamic().GetString(slot, b);
    const Json::Value blend = InterpolateUniformsJson(ParseDocument(a), ParseDocument(b), h);
    // The blend is null only when both documents are, and the slot then gets empty text instead of
    // the word "null".
    result.Dynamic().SetSlot(slot, blend.isNull() ? std::string() : WriteDocument(blend));
}

} // namespace

// The slope is zero at s = 0 and s = 1, so movement starts and stops gently; s = 0.25 gives
// 0.15625 and s = 0.5 gives 0.5.
float EaseTransition(float s)
{
    return 3.0f * s * s - 2.0f * s * s * s;
}

Json::Value InterpolateUniformsJson(const Json::Value& from, const Json::Value& to, float h)
{
    if (from.isNull())
        return to;
    if (to.isNull() || !from.isObject())
        return from;
    // Starting from a copy of `from` fixes the set of members: one that only `to` has does not
    // appear in the result.
    Json::Value result = from;
    for (const std::string& name : from.getMemberNames()) {
        const std::string a = MemberText(from[name]);
        const size_t count = CountTokens(a);
        // Arrays and objects end up here too, as MemberText gives no text for them. The test
        // precedes the lookup in `to`, so such a member is emptied even when `to` lacks it.
        if (count < 1 || count > 4) {
            result[name] = "";
            continue;
        }
        if (!to.isObject() || !to.isMember(name))
            continue;
        // The count of `from` governs both sides: "1 2" against "3" at h = 0.5 reads the missing
        // number as 0 and gives "2 1".
        const std::array<float, 4> x = Numbers(a, count);
        const std::array<float, 4> y = Numbers(MemberText(to[name]), count);
        // As a stream writes a float: six significant digits, shortest form.
        std::string text;
        char number[32];
        for (size_t i = 0; i < count; ++i) {
            std::snprintf(number, sizeof number, "%s%g", i > 0 ? " " : "", (1.0f - h) * x[i] + h * y[i]);
            text += number;
        }
        result[name] = text;
    }
    return result;
}

StateSync::WorldState InterpolateWorldState(int end, const StateSync::WorldState& from, int toStart,
                                            const StateSync::WorldState& to, int time)
{
    WorldState result;
    InterpolateWorldStateInto(end, from, toStart, to, time, result);
    return result;
}

void InterpolateWorldStateInto(int end, const StateSync::WorldState& from, int toStart,
                               const StateSync::WorldState& to, int time, StateSync::WorldState& result)
{
    // With end = 1000, toStart = 3000 and time = 1500, s is 0.25 and h 0.15625. Key frames without
    // a gap would divide by zero, so s is then 0, the earlier key frame's side.
    const float s = toStart > end ? static_cast<float>(time - end) / static_cast<float>(toStart - end) : 0.0f;
    const float h = EaseTransition(s);

    static const WorldState defaults = [] {
        WorldState state;
        state.Reset();
        return state;
    }();
    // This has to come before the writes below: `result` may be the live world, and whatever they
    // do not set must not linger from the previous frame.
    defaults.CloneGlobalState(result);

    // The camera: user slot 0's head, without its scale.
    result.Set(G::HeadTransform,
               BlendMatrix(from.Get<glm::mat4>(G::HeadTransform, 0), to.Get<glm::mat4>(G::HeadTransform, 0), h, false),
               0);

    // RotationCount whole turns about the next key frame's pivot, eased.
    glm::mat4 spin(1.0f);
    const int32_t turns = to.Get<int32_t>(G::RotationCount);
    const glm::vec3 axis = to.Get<glm::vec3>(G::RotationDirection);
    // A zero axis cannot be normalised by glm::rotate, so it means no spin, as does a count of
    // zero or less.
    if (turns > 0 && glm::length(axis) > 0.0f) {
        const glm::vec3 pivot = to.Get<glm::vec3>(G::RotationPoint);
        // At h = 1 the angle is a whole number of turns, so the spin ends where it began and the
        // data lands on the next key frame's pose. Two turns at h = 0.5 make one full turn.
        const float angle = 2.0f * glm::pi<float>() * h * static_cast<float>(turns);
        spin = glm::translate(glm::mat4(1.0f), pivot) * glm::rotate(glm::mat4(1.0f), angle, axis) *
               glm::translate(glm::mat4(1.0f), -pivot);
    }
    BlendMatrixField(from, to, result, G::ProjectTransformation, h, spin);
    BlendMatrixField(from, to, result, G::AttachedProjectTransformation, h);
    BlendMatrixField(from, to, result, G::MeshTransformation, h);
    BlendMatrixField(from, to, result, G::AttachedMeshTransformation, h);

    // At the exact end of the hold the state still carries the earlier key frame's spin settings;
    // from then on it carries those of the key frame it is heading for, which
    // WorldStateTrack::HasSpin relies on.
    const WorldState& rotationSource = time == end ? from : to;
    result.Set(G::RotationCount, rotationSource.Get<int32_t>(G::RotationCount));
    result.Set(G::RotationDirection, rotationSource.Get<glm::vec3>(G::RotationDirection));
    result.Set(G::RotationPoint, rotationSource.Get<glm::vec3>(G::RotationPoint));

    BlendCutPlanes(from, to, result, h);
    BlendRegionOfInterest(from, to, result, h);

    // Identifiers and colour tables are copied byte for byte, whole arrays included, so they keep
    // the earlier key frame's look throughout the blend.
    for (const StateSync::BlockField& field :
         {G::ShaderVariant, G::ShaderRenderID, G::ColorMatrix, G::ColorPalette, G::AttachedShaderVariant,
          G::AttachedShaderRenderID, G::AttachedColorMatrix, G::AttachedColorPalette})
        std::memcpy(result.GlobalBlock() + field.offset, from.GlobalBlock() + field.offset, field.size);

    result.Set(G::SurfaceGlobalOpacity,
               (1.0f - h) * from.Get<float>(G::SurfaceGlobalOpacity) + h * to.Get<float>(G::SurfaceGlobalOpacity));

    DynamicState& slots = result.Dynamic();
    slots.SetSlot(DynamicState::TransferFunctionColors,
                  BlendList(from.Dynamic().GetSlotValue<std::vector<glm::vec4>>(DynamicState::TransferFunctionColors),
                            to.Dynamic().GetSlotValue<std::vector<glm::vec4>>(DynamicState::TransferFunctionColors), h));
    slots.SetSlot(DynamicState::TransferFunctionOpacity,
                  BlendPairs(from.Dynamic().GetSlotValue<OpacityPairs>(DynamicState::TransferFunctionOpacity),
                             to.Dynamic().GetSlotValue<OpacityPairs>(DynamicState::TransferFunctionOpacity), h));

    BlendDocumentSlot(from, to, result, DynamicState::ShaderUniforms, h);
    // An attached project's settings blend when the earlier key frame has
    // one attached (the state built here starts without).
    std::string attached;
    from.Dynamic().GetString(DynamicState::AttachedProject, attached);
    if (!attached.empty())
        BlendDocumentSlot(from, to, result, DynamicState::AttachedShaderUniforms, h);
    slots.SetSlotBytes(DynamicState::SurfaceTagOpacities,
                       from.Dynamic().SlotBytes(DynamicState::SurfaceTagOpacities));

    result.SetChanged(true);
}

} // namespace Narration
