// The volume menu's actions that leave it for another menu and those that
// switch the render options.
#include "app/menus/DenseVoxelActionMenuState.h"

#include "app/core/Core.h"
#include "narration/NarrationPlayer.h"
#include "app/menus/MenuStateMachine.h"

#include "gui/CheckBox.h"
#include "gui/GUILoader.h"

#include "projects/MultiplayerHost.h"
#include "projects/VoxelProject.h"

namespace {

// Options that belong to the surface render too: toggling them keeps it.
bool KeepsTheRender(const std::string& option)
{
    // The match is exact and case-sensitive. Any other name makes OnOptionCheckBox fall back to
    // render 0 before it sets the option.
    return option == "COLORMAP" || option == "ZMAP";
}

} // namespace

void DenseVoxelActionMenuState::FillNavigationActions()
{
    // The helper copies the menu id into each handler and asks for the machine only when the
    // action fires. The handlers hold a bare this, so they must not run after the menu is gone.
    const auto push = [this](uint8_t id) { return [this, id](const GUIAction&) { GetMachine()->PushStateById(id); }; };
    AddAction("mm_help", push(kHelp));
    AddAction("volaction_colorSwitch", push(kColorSwitch));
    AddAction("volaction_config", push(kSettings));
    AddAction("volaction_transferFunction", [this](const GUIAction&) { OnTransferFunction(); });
    AddAction("checkbox_action", [this](const GUIAction& action) { OnOptionCheckBox(action); });
}

// The colour comes from a named variable of the GUI loader. A name the layout lacks is skipped, so
// callers need no check of their own.
void DenseVoxelActionMenuState::SetElementColor(const std::string& name, const char* variable)
{
    if (GUIElement* element = FindElement(name))
        element->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable(variable));
}

// m_project must be set: it decides whether the attached or the main slot of the session is
// updated, and OnTransferFunction tests it before calling. With no client or no render schemes,
// nothing is sent.
void DenseVoxelActionMenuState::SendPalette(const std::string& palette)
{
    Core* core = GetCore();
    IMultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    VoxelProject* current = GetCurrentProject();
    RenderSchemes* schemes = current ? current->GetRenderSchemes() : nullptr;
    if (!client || !schemes)
        return;
    if (m_project->GetIsAttached()) {
        client->UpdateNewAttachedColorPalette(palette);
        client->UpdateAttachedRasterPalette(schemes->GetRaster());
    } else {
        client->UpdateNewColorPalette(palette);
        client->UpdateRasterPalette(schemes->GetRaster());
    }
}

void DenseVoxelActionMenuState::OnTransferFunction()
{
    if (RenderSchemes* schemes = m_project ? m_project->GetRenderSchemes() : nullptr)
        schemes->SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
    SetCheckBox("TFCheckBox", true);
    // The transfer function and the entries of the list exclude each other, so ticking its box
    // means clearing each check box in the list by hand. Children of another type are passed over.
    if (GUIElement* list = FindElement("LUTList"))
        for (size_t i = 0; i < list->GetChildCount(); ++i)
            if (auto* item = dynamic_cast<CheckBox*>(list->GetChild(i)))
                item->SetChecked(false);
    if (m_project)
        SendPalette(RenderSchemes::k_transferFunctionPaletteID);
    GetMachine()->PushStateById(kTransferFunction);
}

void DenseVoxelActionMenuState::OnOptionCheckBox(const GUIAction& action)
{
    Core* core = GetCore();
    // Only a playing narration blocks the click; a paused one lets it through.
    if (!core || core->GetNarrationPlayerState() == NarrationPlayer::kPlaying)
        return;
    SetElementColor("Save icon", "Accent");
    RenderSchemes* schemes = m_project ? m_project->GetRenderSchemes() : nullptr;
    RenderSchemes::Render* before = CurrentRender();
    if (!before)
        return;
    // Both flags are read before ActivateRender can make another render current; afterwards
    // CurrentRender might no longer be the one that holds them.
    const bool roi = before->IsOptionEnabled("ROI");
    const bool cut = before->IsOptionEnabled("CUT_PLANE");

    // SURFACE is a choice of render rather than an option of one: ticked selects render 1,
    // unticked render 0. With ROI on and CUT_PLANE off, ticking it activates render 1, which then
    // receives ROI on and CUT_PLANE off below.
    if (action.argument == "SURFACE") {
        schemes->ActivateRender(action.checked ? 1 : 0, false);
    } else {
        if (!KeepsTheRender(action.argument))
            schemes->ActivateRender(0, false);
        // The render is looked up again because the line above may have switched it; the pointer
        // in before could name the old one.
        CurrentRender()->EnableOption(action.argument, action.checked, true);
    }
    // The region of interest and the cut plane outlast a switch of render;
    // a click on their own box still switches them.
    RenderSchemes::Render* render = CurrentRender();
    // Without this test, unticking ROI would be undone at once, since roi still holds the state
    // from before the click.
    if (action.argument != "ROI")
        render->EnableOption("ROI", roi, false);
    if (action.argument != "CUT_PLANE")
        render->EnableOption("CUT_PLANE", cut, false);

    // The session hears of the change last, once the options are final, so that the variant and
    // the render id it gets belong together.
    if (IMultiplayerClient* client = core->GetMultiplayerClient()) {
        if (m_project->GetIsAttached()) {
            client->UpdateAttachedShaderVariant(render->GetActiveVariant());
            client->UpdateAttachedShaderRenderID(schemes->GetCurrentRenderID());
        } else {
            client->UpdateShaderVariant(render->GetActiveVariant());
            client->UpdateShaderRenderID(schemes->GetCurrentRenderID());
        }
    }
    m_rebuildPending = true;
    UpdateWorldStateKeyFrame();
}
