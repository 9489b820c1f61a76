// DefaultToolScene: the component that draws a tool's controller. Every
// scene class derives from it and files under its id, so a tool holds one
// scene and the tool chain finds it by that id every frame.
//
// This is the scene's skeleton: it takes the material factory and the
// hand, and shows; the controller models, their moving parts and the
// highlight passes are built on it.
//
// Ownership: owned by its tool; the material factory is the core's.
//
// Thread safety: application thread only.
#pragma once

#include "tools/ToolComponent.h"

namespace SB {
class IMaterialFactory;
}

class DefaultToolScene : public ToolComponent {
public:
    using ComponentIdClass = DefaultToolScene;

    explicit DefaultToolScene(Tool* tool) : ToolComponent(tool) {}

    bool IsHidden() override { return false; }

    void SetMaterialFactory(SB::IMaterialFactory* factory) { m_materialFactory = factory; }
    SB::IMaterialFactory* GetMaterialFactory() const { return m_materialFactory; }
    // Loads the model of the controller of that hand.
    virtual void LoadControllerModel(bool isRight);

protected:
    SB::IMaterialFactory* m_materialFactory = nullptr;
};
