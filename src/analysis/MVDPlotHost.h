// MVD::IPlotHost: what a scatter plot needs of the application and of the
// multiplayer session above the analysis library, named here so that the
// plot never includes their headers: the glow renderer it draws into, the
// object scene its pickable points go into, label textures, and the
// session's shared plot transform and axis slots. The projects implement it
// over their core and multiplayer client; tests put a recording double in
// its place.
//
// Ownership: the implementer owns everything behind the interface and
// outlives the plots that hold it (a project owns both its host and its
// plots).
//
// Thread safety: application thread only.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <memory>
#include <string>

class GeometryRenderer;
class ObjectScene;

namespace SB {
class Texture;
}

namespace MVD {

class IPlotHost {
public:
    virtual ~IPlotHost() = default;

    // The application's per-frame glow renderer; null where there is none
    // (nothing is drawn then).
    virtual GeometryRenderer* GetGeometryRenderer() = 0;
    // The scene of pickable objects; null where there is none (the points
    // are then made but not offered for picking).
    virtual ObjectScene* GetObjectScene() = 0;
    // The cached label texture of `text`: text colour 0-255, background 0-1,
    // the text engine's style, the texture size in pixels, text centred.
    // Null when no label can be made (no label cache or GL context).
    virtual std::shared_ptr<SB::Texture> GetLabelTexture(const std::string& text, const glm::vec4& textColour,
                                                         const glm::vec4& background, int styleId,
                                                         const glm::ivec2& size) = 0;

    // The session's shared plot transform and axis slots, all zeros until
    // someone sets them.
    virtual glm::mat4 GetSharedTransform() const = 0;
    virtual glm::ivec4 GetSharedAxisIndex() const = 0;
    // Publishes a new transform or axis slots to the session (outside a
    // session they go into the local shared state).
    virtual void SendTransform(const glm::mat4& transform) = 0;
    virtual void SendAxisIndex(const glm::ivec4& axes) = 0;
};

} // namespace MVD
