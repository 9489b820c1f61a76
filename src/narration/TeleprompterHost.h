// ITeleprompterHost: what the teleprompter needs of the application core,
// which sits above the narration and implements it: the script library, the
// narration player (the panel hides while a narration plays), the viewer's
// head and the renderer the panel is committed to.
//
// Ownership: the core outlives the teleprompter, which keeps a plain
// pointer. Thread safety: application thread only.
#pragma once

class GeometryRenderer;
class NarrationPlayer;
class TeleprompterScriptLibrary;

namespace SB {
class VRWorldTransform;
}

class ITeleprompterHost {
public:
    virtual ~ITeleprompterHost() = default;
    // Null where the application has none.
    virtual TeleprompterScriptLibrary* GetTeleprompterScriptLibrary() const = 0;
    virtual NarrationPlayer* GetNarrationPlayer() = 0;
    virtual SB::VRWorldTransform* GetVRWorldTransform() = 0;
    virtual GeometryRenderer* GetGeometryRenderer() = 0;
};
