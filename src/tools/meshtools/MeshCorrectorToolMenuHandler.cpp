/*
 * Routes menu events to the tool's logic by comparing action names in turn; a cancel or a reset is
 * silently dropped when the tool has no logic component.
 */
#include "tools/meshtools/MeshCorrectorToolMenuHandler.h"

#include "tools/Tool.h"
#include "tools/meshtools/MeshCorrectorToolLogic.h"

#include "foundation/BasicEvents.h"
#include "foundation/Log.h"

std::unique_ptr<GUIElement> MeshCorrectorToolMenuHandler::CreateMenu()
{
    return LoadMenu(kLayout);
}

MeshCorrectorToolLogic* MeshCorrectorToolMenuHandler::GetLogic() const
{
    return m_tool->GetComponent<MeshCorrectorToolLogic>();
}

void MeshCorrectorToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    if (action.action == "mesh_bounded_slice")
        return;
    // The return stands outside the null check, so this name never reaches the log below, even
    // without a logic.
    if (action.action == "wrist_selection_action") {
        if (MeshCorrectorToolLogic* logic = GetLogic())
            logic->Cancel();
        return;
    }
    Print(LOG_INFO, "Unexpected event %s", action.action.c_str());
}

void MeshCorrectorToolMenuHandler::ResetMenu()
{
    if (MeshCorrectorToolLogic* logic = GetLogic())
        logic->Reset();
}
