/*
 * Maps class names to factories and uses them to put new components into tools. The table is
 * filled by one function that a static initialiser at the end of the file runs, so creation by
 * name works as soon as loading is done. Creation is a lookup followed by a call to the factory
 * found, which adds the component to the given tool. The registry keeps factories only, not the
 * components they make.
 */
#include "tools/ComponentRegistry.h"

#include "tools/DefaultToolScene.h"
#include "tools/analysistools/AnalysisTools.h"
#include "tools/annotationtools/AnnotationTools.h"
#include "tools/components/DefaultComponents.h"
#include "tools/components/DefaultToolObjectMover.h"
#include "tools/components/TeleportComponent.h"
#include "tools/meshtools/MeshCorrectorToolLogic.h"
#include "tools/meshtools/MeshCorrectorToolMenuHandler.h"
#include "tools/meshtools/MeshCorrectorToolScene.h"
#include "tools/meshtools/MeshReviewToolLogic.h"
#include "tools/meshtools/MeshReviewToolMenuHandler.h"
#include "tools/meshtools/MeshReviewToolScene.h"
#include "tools/meshtools/MeshSelectorToolLogic.h"
#include "tools/meshtools/MeshSelectorToolMenuHandler.h"
#include "tools/scenetools/MultiplayerToolLogic.h"
#include "tools/scenetools/MultiplayerToolMenuHandler.h"
#include "tools/scenetools/SceneTools.h"
#include "tools/skeletontools/SkeletonTools.h"

#include "foundation/Log.h"

// The registry is a function-local static, constructed on the first call. Registration runs during
// static initialisation, where the order between source files is not fixed, and a plain global
// might not exist yet at that point.
ComponentRegistry& ComponentRegistry::Instance()
{
    static ComponentRegistry registry;
    return registry;
}

// Both overloads end here; the template one only builds the factory for its class. Ownership of
// the factory passes to the map.
void ComponentRegistry::Register(const std::string& name, std::unique_ptr<ComponentFactory> factory)
{
    Print(0, "Registered toolchain class: %s", name.c_str());
    // Assigning over an existing entry destroys the earlier factory, so the last registration of a
    // name wins and the map never holds two.
    m_factories[name] = std::move(factory);
}

// The lookup compares the whole name, case included. The method is const because creating a
// component changes the tool and not the table.
ToolComponent* ComponentRegistry::Create(Tool& tool, const std::string& name) const
{
    // Uses find rather than the subscript operator, which would insert a null factory for each
    // unknown name.
    const auto found = m_factories.find(name);
    return found == m_factories.end() ? nullptr : found->second->Create(tool);
}

// Lets a caller create components without touching the registry object. A null result means an
// unknown name, so callers must test it before use.
ToolComponent* CreateComponent(Tool& tool, const std::string& name)
{
    return ComponentRegistry::Instance().Create(tool, name);
}

// To make a new component class available, include its header above and add a line here. The full
// class definition is needed because the factory template calls AddComponent with it. A class left
// out still compiles, but creating it by name returns null.
void RegisterToolchainClasses()
{
    ComponentRegistry& registry = ComponentRegistry::Instance();
    // The compiler does not check that the string matches the class, and a slip would create the
    // wrong component or none. Registering constructs no component; that waits until Create is
    // called. The order of the lines affects only the log, since lookups go by name.
    registry.Register<DefaultToolScene>("DefaultToolScene");
    registry.Register<DefaultToolDevices>("DefaultToolDevices");
    registry.Register<DefaultToolMenuAction>("DefaultToolMenuAction");
    registry.Register<DefaultToolObjectMover>("DefaultToolObjectMover");
    registry.Register<TeleportComponent>("TeleportComponent");
    registry.Register<LinePointerComponent>("LinePointerComponent");
    registry.Register<TransformationTool>("TransformationTool");
    registry.Register<CutPlane>("CutPlane");
    registry.Register<CutPlaneToolScene>("CutPlaneToolScene");
    registry.Register<SWCToolScene>("SWCToolScene");
    registry.Register<SWCToolLogic>("SWCToolLogic");
    registry.Register<CountingToolScene>("CountingToolScene");
    registry.Register<CountingToolLogic>("CountingToolLogic");
    registry.Register<MeasuringToolLogic>("MeasuringToolLogic");
    registry.Register<MeasuringToolScene>("MeasuringToolScene");
    registry.Register<RoiToolLogic>("RoiToolLogic");
    registry.Register<RoiToolScene>("RoiToolScene");
    registry.Register<RoiToolMenuHandler>("RoiToolMenuHandler");
    registry.Register<CoordinateReaderScene>("CoordinateReaderScene");
    registry.Register<OnionTrackerToolLogic>("OnionTrackerToolLogic");
    registry.Register<OnionTrackerToolScene>("OnionTrackerToolScene");
    registry.Register<DecoratorToolScene>("DecoratorToolScene");
    registry.Register<DecoratorToolLogic>("DecoratorToolLogic");
    registry.Register<MeshSelectorToolLogic>("MeshSelectorToolLogic");
    registry.Register<MeshCorrectorToolLogic>("MeshCorrectorToolLogic");
    registry.Register<MeshCorrectorToolScene>("MeshCorrectorToolScene");
    // This name has no "Tool" in it, unlike the scene's below. Lookups are exact, so
    // "PointTracerToolLogic" finds nothing.
    registry.Register<PointTracerLogic>("PointTracerLogic");
    registry.Register<PointTracerToolScene>("PointTracerToolScene");
    registry.Register<CameraToolLogic>("CameraToolLogic");
    registry.Register<MultivariateDataToolLogic>("MultivariateDataToolLogic");
    registry.Register<MultivariateDataToolMenuHandler>("MultivariateDataToolMenuHandler");
    registry.Register<VoiceRecorderToolLogic>("VoiceRecorderToolLogic");
    registry.Register<VoiceRecorderToolMenuHandler>("VoiceRecorderToolMenuHandler");
    registry.Register<RadialMenuComponent>("RadialMenuComponent");
    registry.Register<MultiplayerToolMenuHandler>("MultiplayerToolMenuHandler");
    registry.Register<MultiplayerToolLogic>("MultiplayerToolLogic");
    registry.Register<SwipeControlComponent>("SwipeControlComponent");
    registry.Register<LabelToolLogic>("LabelToolLogic");
    registry.Register<KeyFrameToolLogic>("KeyFrameToolLogic");
    registry.Register<KeyFrameToolScene>("KeyFrameToolScene");
    registry.Register<KeyFrameToolMenuHandler>("KeyFrameToolMenuHandler");
    registry.Register<ProofreadToolLogic>("ProofreadToolLogic");
    registry.Register<ProofreadToolScene>("ProofreadToolScene");
    registry.Register<MeshReviewToolLogic>("MeshReviewToolLogic");
    registry.Register<MeshReviewToolScene>("MeshReviewToolScene");
    registry.Register<MeshReviewToolMenuHandler>("MeshReviewToolMenuHandler");
    registry.Register<DVIDSliceToolLogic>("DVIDSliceToolLogic");
    registry.Register<DVIDSliceToolScene>("DVIDSliceToolScene");
    registry.Register<DVIDSliceToolMenuHandler>("DVIDSliceToolMenuHandler");
    registry.Register<DroneDirectorToolLogic>("DroneDirectorToolLogic");
    registry.Register<DroneDirectorToolScene>("DroneDirectorToolScene");
    registry.Register<DroneDirectorToolMenuHandler>("DroneDirectorToolMenuHandler");
    registry.Register<RayCasterToolLogic>("RayCasterToolLogic");
    registry.Register<RayCasterToolMenuHandler>("RayCasterToolMenuHandler");
    registry.Register<NarratorToolLogic>("NarratorToolLogic");
    registry.Register<NarratorToolMenuHandler>("NarratorToolMenuHandler");
    // From here on come mostly menu handlers. They share one component type id (see
    // ComponentTypeId.h), so a tool can hold only one of them.
    registry.Register<SWCToolMenuHandler>("SWCToolMenuHandler");
    registry.Register<TransformationToolMenuHandler>("TransformationToolMenuHandler");
    registry.Register<TransformationToolScene>("TransformationToolScene");
    registry.Register<CutPlaneToolMenuHandler>("CutPlaneToolMenuHandler");
    registry.Register<CountingToolMenuHandler>("CountingToolMenuHandler");
    registry.Register<MeasuringToolMenuHandler>("MeasuringToolMenuHandler");
    // The matching scene is registered as "CoordinateReaderScene", so the two names do not share a
    // prefix, and a tool list has to spell each as it stands here.
    registry.Register<CoordinateToolMenuHandler>("CoordinateToolMenuHandler");
    registry.Register<OnionTrackerToolMenuHandler>("OnionTrackerToolMenuHandler");
    registry.Register<DecoratorToolMenuHandler>("DecoratorToolMenuHandler");
    registry.Register<MeshSelectorToolMenuHandler>("MeshSelectorToolMenuHandler");
    registry.Register<MeshCorrectorToolMenuHandler>("MeshCorrectorToolMenuHandler");
    registry.Register<PointTracerToolMenuHandler>("PointTracerToolMenuHandler");
    registry.Register<DrawingToolLogic>("DrawingToolLogic");
    registry.Register<DrawingToolMenuHandler>("DrawingToolMenuHandler");
}

namespace {

// Fills the registry while the library loads, before the host can call in or
// install its logging callback. It lives beside CreateComponent so that a
// program linking the library statically, which keeps only the object files
// it references, keeps the registration whenever it can create a component.
const bool g_toolchainClassesRegistered = (RegisterToolchainClasses(), true);

} // namespace
