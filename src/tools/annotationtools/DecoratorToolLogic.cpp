/*
 * Turns trigger clicks, radial menu actions and requests from the hand menu into steps of one
 * state variable, m_mode, and stores or deletes decorations on the way. A press starts a shape or
 * a hold, the release stores the shape, and Update times the hold, serves the menu's switch
 * request and marks what the eraser touches. Each change of state has to be passed on to the
 * scene's preview and cursor, the radial entries and the hand menu, which is what the small helper
 * methods do.
 */
#include "tools/annotationtools/DecoratorToolLogic.h"

#include "tools/Tool.h"
#include "tools/annotationtools/DecoratorToolMenuHandler.h"
#include "tools/annotationtools/DecoratorToolScene.h"
#include "tools/components/RadialMenuComponent.h"

#include "annotations/DecoratorToolManager.h"
#include "app/core/Core.h"
#include "narration/KeyFrameManager.h"
#include "projects/VoxelProject.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

namespace {

using Radial = RadialMenuComponent;

bool IsBoxMode(int mode)
{
    return mode == DecoratorToolLogic::kBoxIdle || mode == DecoratorToolLogic::kBoxStarted ||
           mode == DecoratorToolLogic::kEraseBox;
}

} // namespace

// A project without a decoration manager counts as no project. Callers rely on this and
// dereference the manager without a test of their own.
VoxelProject* DecoratorToolLogic::Project() const
{
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    return project && project->GetDecoratorToolManager() ? project : nullptr;
}

// The component is looked up by its base type and then cast, so the result is null if the tool has
// no scene or one of another kind. Callers have to test it.
DecoratorToolScene* DecoratorToolLogic::Scene() const
{
    return dynamic_cast<DecoratorToolScene*>(m_tool->GetComponent<DefaultToolScene>());
}

DecoratorToolMenuHandler* DecoratorToolLogic::Menu() const
{
    return dynamic_cast<DecoratorToolMenuHandler*>(m_tool->GetComponent<ToolMenuHandler>());
}

RadialMenuComponent* DecoratorToolLogic::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

void DecoratorToolLogic::Init(const pugi::xml_node&)
{
    // Labels and actions only: the icons come from the texture cache at the
    // first touchpad press, as the tool list is read before any GL context
    // is current.
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    radial->SetLabel(Radial::kCenter, "Cancel");
    radial->SetLabel(Radial::kDown, "Erase Mode");
    radial->SetCallback(Radial::kDown, Radial::kClick, [this] { ToggleEraseMode(); });
    radial->SetLabel(Radial::kLeft, "Box Mode");
    radial->SetCallback(Radial::kLeft, Radial::kClick, [this] { ToggleShape(); });
}

void DecoratorToolLogic::SyncMenu()
{
    if (DecoratorToolMenuHandler* menu = Menu())
        menu->SyncRadioButtons(m_mode);
}

void DecoratorToolLogic::RecordKeyFrame()
{
    if (KeyFrameManager* keyFrames = m_tool->m_core ? m_tool->m_core->GetKeyFrameManager() : nullptr)
        keyFrames->UpdateWorldStateKeyFrame();
}

void DecoratorToolLogic::SetEraseButton()
{
    // The entry names the mode a click leads to, not the one in force: while erasing it reads
    // "Draw Mode". It therefore has to be set again after each change of mode.
    if (RadialMenuComponent* radial = Radial()) {
        const bool erasing = IsErasing();
        radial->SetEntry(Radial::kDown, erasing ? "new.pvr" : "erase.pvr", erasing ? "Draw Mode" : "Erase Mode",
                         [this] { ToggleEraseMode(); });
    }
}

void DecoratorToolLogic::SetShapeButton()
{
    if (RadialMenuComponent* radial = Radial()) {
        const bool box = IsBoxMode(m_mode);
        radial->SetEntry(Radial::kLeft, box ? "Decorator_Arrow.pvr" : "Decorator_Box.pvr",
                         box ? "Arrow Mode" : "Box Mode", [this] { ToggleShape(); });
    }
}

// Call it after m_mode has changed, as the cursor, the radial entry and the label variant are all
// derived from the new mode.
void DecoratorToolLogic::ShowEraseState()
{
    const bool erasing = IsErasing();
    if (DecoratorToolScene* scene = Scene())
        scene->SetEraseCursor(erasing);
    SetEraseButton();
    m_tool->m_labelVariant = erasing ? 1 : 0;
}

bool DecoratorToolLogic::OnButtonPress(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    VoxelProject* project = Project();
    if (!project || !controller)
        return false;
    DecoratorToolManager& decorations = *project->GetDecoratorToolManager();
    if (button == VRController::TouchpadButton) {
        RadialMenuComponent* radial = Radial();
        if (!radial)
            return false;
        // The entries are refreshed at the press because the mode, or the visibility of the
        // decorations, may have changed since they were last set.
        SetEraseButton();
        SetShapeButton();
        const bool shown = decorations.GetIsShowingDecorations();
        // The callback keeps the visibility seen at the press, so the click does what the label
        // promised even if the state changes in between.
        radial->SetEntry(Radial::kUp, shown ? "hide.pvr" : "show.pvr", shown ? "Hide Decorations" : "Show Decorations",
                         [this, project, shown] { ToggleDecorations(project, shown); });
        return false;
    }
    if (button != VRController::TriggerButton)
        return false;
    DecoratorToolScene* scene = Scene();
    const glm::vec4 tip(GetPointerTipInProjectSpace(controller), 1.0f);
    switch (m_mode) {
    case kArrowIdle:
    case kBoxIdle:
        // Without a scene there is no preview to start, so the mode stays idle; the press still
        // counts as handled.
        if (!scene)
            break;
        m_startPoint = tip;
        if (m_mode == kArrowIdle)
            scene->StartArrowPreview(tip);
        else
            scene->StartBoxPreview(tip);
        // The preview needs the scale in force at the start to keep its thickness in proportion
        // when the project is scaled before the second click.
        scene->SetScaleAtStart(project->GetTransformation() ? project->GetTransformation()->GetScale() : 1.0f);
        scene->SetEndPoint(tip);
        m_mode = m_mode == kArrowIdle ? kArrowStarted : kBoxStarted;
        // Marks the coming release as the end of the first click, so that it does not place the
        // end point.
        m_justStarted = true;
        break;
    case kEraseArrow:
    case kEraseBox:
        // Both kinds are deleted in either erase state, since Update marks arrows and boxes alike.
        decorations.DeleteSelectedArrows();
        decorations.DeleteSelectedBoxes();
        break;
    default:
        // Only the two started states get here, so this is the second press and the hold timer
        // starts from zero.
        m_holdActive = true;
        m_holdTime = 0.0f;
        break;
    }
    RecordKeyFrame();
    return true;
}

bool DecoratorToolLogic::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    VoxelProject* project = Project();
    if (button != VRController::TriggerButton || !project || !controller)
        return false;
    // Without this exit the first click would store a shape whose end lies where it began. The
    // flag is used up here, so the next release can store.
    if (m_justStarted) {
        m_justStarted = false;
        return false;
    }
    DecoratorToolScene* scene = Scene();
    // Update may already have dropped the shape during the hold; the mode is then idle and nothing
    // is stored. A release after 0.7 s stores the shape, one after 0.8 s only clears the timer.
    if (m_holdTime <= kHoldLimit && (m_mode == kArrowStarted || m_mode == kBoxStarted) && scene) {
        const glm::vec4 end(GetPointerTipInProjectSpace(controller), 1.0f);
        scene->ClearPreview();
        const ITransformation* placement = project->GetTransformation();
        const float s = placement ? placement->GetScale() : 1.0f;
        // The scene's radius is divided by the project's scale to suit points given in project
        // space: a radius of 0.01 at scale 2 is stored as 0.005.
        const float radius = scene->GetRadius() / s;
        DecoratorToolManager& decorations = *project->GetDecoratorToolManager();
        if (m_mode == kArrowStarted) {
            decorations.PushArrow(m_startPoint, end, radius, scene->GetColor());
            m_mode = kArrowIdle;
        } else {
            decorations.PushBox(m_startPoint, end, radius, scene->GetColor());
            m_mode = kBoxIdle;
        }
        RecordKeyFrame();
    }
    m_holdTime = 0.0f;
    m_holdActive = false;
    return false;
}

void DecoratorToolLogic::Update(float seconds)
{
    DecoratorToolScene* scene = Scene();
    VoxelProject* project = Project();
    if (!project) {
        Reset();
        if (scene)
            scene->ClearPreview();
        return;
    }
    const ControllerPtr& controller = m_tool->m_controller;
    if (m_holdActive) {
        m_holdTime += seconds;
        if (m_holdTime >= kHoldLimit) {
            // Ending the hold here makes the pulse come once, however long the trigger stays down.
            // The hold time is left over the limit until the release clears it.
            m_holdActive = false;
            if (scene)
                scene->ClearPreview();
            if (controller)
                controller->Vibrate(kDropPulse, 0);
            if (m_mode == kArrowStarted)
                m_mode = kArrowIdle;
            else if (m_mode == kBoxStarted)
                m_mode = kBoxIdle;
        }
    }
    // The menu only sets a flag, and the switch happens here. A started shape carries on from the
    // same start point with the other preview, and in the erase states only the shape to return to
    // changes.
    if (m_shapeSwitchRequested) {
        if (controller)
            controller->Vibrate(kSwitchPulse, 0);
        m_shapeSwitchRequested = false;
        switch (m_mode) {
        case kArrowIdle: m_mode = kBoxIdle; break;
        case kArrowStarted:
            m_mode = kBoxStarted;
            if (scene)
                scene->StartBoxPreview(m_startPoint);
            break;
        case kBoxIdle: m_mode = kArrowIdle; break;
        case kBoxStarted:
            m_mode = kArrowStarted;
            if (scene)
                scene->StartArrowPreview(m_startPoint);
            break;
        case kEraseArrow: m_mode = kEraseBox; break;
        default: m_mode = kEraseArrow; break;
        }
        SyncMenu();
    } else if (IsErasing() && controller) {
        const glm::vec4 tip(GetPointerTipInProjectSpace(controller), 1.0f);
        DecoratorToolManager& decorations = *project->GetDecoratorToolManager();
        decorations.SelectArrow(tip);
        decorations.SelectBox(tip);
    }
    if (scene)
        scene->SetIdleCursor(m_mode == kArrowIdle || m_mode == kBoxIdle);
}

void DecoratorToolLogic::Reset()
{
    // While erasing, both the mode and the menu's shape choice stay, so the two still agree.
    // Otherwise both go back to the arrow together.
    if (!IsErasing()) {
        m_mode = kArrowIdle;
        m_boxSelected = false;
    }
    m_holdActive = false;
    m_justStarted = false;
    m_shapeSwitchRequested = false;
    m_holdTime = 0.0f;
}

// The menu handler calls this when the colour choice moves to or from the eraser, and updates its
// own radio afterwards, so the menu is not synchronised here. A started shape is given up:
// kBoxStarted becomes kEraseBox, and the next call leads to kBoxIdle.
void DecoratorToolLogic::SwitchEraser()
{
    switch (m_mode) {
    case kBoxIdle:
    case kBoxStarted: m_mode = kEraseBox; break;
    case kEraseArrow: m_mode = kArrowIdle; break;
    case kEraseBox: m_mode = kBoxIdle; break;
    default: m_mode = kEraseArrow; break;
    }
    if (IsErasing())
        if (DecoratorToolScene* scene = Scene())
            scene->ClearPreview();
    ShowEraseState();
}

// Acts at once, unlike the menu's request, and treats a started arrow differently from Update:
// here it ends in kBoxIdle instead of continuing as a box. While erasing it does nothing.
void DecoratorToolLogic::ToggleShape()
{
    VoxelProject* project = Project();
    DecoratorToolScene* scene = Scene();
    if (!project || IsErasing())
        return;
    switch (m_mode) {
    case kArrowIdle: m_mode = kBoxIdle; break;
    case kArrowStarted:
        // The started arrow is given up: no box preview from its start.
        m_mode = kBoxIdle;
        if (scene)
            scene->ClearPreview();
        break;
    case kBoxIdle: m_mode = kArrowIdle; break;
    default:
        // The started box goes on as an arrow from the same start, and the
        // preview shows what the next click will store.
        m_mode = kArrowStarted;
        if (scene)
            scene->StartArrowPreview(m_startPoint);
        break;
    }
    // The menu's shape follows, so that its next choice is compared with
    // the shape in force.
    m_boxSelected = IsBoxMode(m_mode);
    SetShapeButton();
    SyncMenu();
}

void DecoratorToolLogic::ToggleEraseMode()
{
    VoxelProject* project = Project();
    if (!project)
        return;
    DecoratorToolScene* scene = Scene();
    if (IsErasing()) {
        m_mode = m_mode == kEraseArrow ? kArrowIdle : kBoxIdle;
        // Marks set by Update would otherwise stay on the decorations after the eraser is put
        // away.
        project->GetDecoratorToolManager()->UnselectAll();
    } else {
        if (scene)
            scene->ClearPreview();
        m_mode = m_mode == kArrowIdle || m_mode == kArrowStarted ? kEraseArrow : kEraseBox;
    }
    ShowEraseState();
    SyncMenu();
}

void DecoratorToolLogic::ToggleDecorations(VoxelProject* project, bool shown)
{
    Core* core = m_tool->m_core;
    if (!core)
        return;
    // Both projects of a bound pair get the same value, so they end up alike even if they differed
    // before.
    if (core->HasBoundProject())
        if (VoxelProject* attached = core->GetAttachedProject(); attached && attached->GetDecoratorToolManager())
            attached->GetDecoratorToolManager()->SetIsShowingDecorations(!shown);
    // The project captured at the press, while it is still the current one.
    if (project && project == Project())
        project->GetDecoratorToolManager()->SetIsShowingDecorations(!shown);
}
