/*
 * Adds one sphere to the default tool drawing while a point-set mode is on, going through the
 * core's shared GeometryRenderer and, where there is one, the user geometry sync.
 */
#include "tools/scenetools/TransformationToolScene.h"

#include "tools/Tool.h"
#include "tools/scenetools/TransformationTool.h"

#include "app/core/Core.h"
#include "narration/KeyFrameManager.h"
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"

void TransformationToolScene::Draw(SB::RenderQueue& queue, const SB::Camera& camera)
{
    DefaultToolScene::Draw(queue, camera);
    DrawPointerTip();
}

void TransformationToolScene::DrawPointerTip()
{
    Core* core = m_tool->m_core;
    const ControllerPtr controller = m_tool->m_controller;
    // Evaluated left to right: the core has to be known before its project and key-frame manager
    // are asked for.
    if (!controller || !core || !core->GetProject() || core->GetKeyFrameManager()->GetIsCapturing())
        return;
    const TransformationTool* logic = m_tool->GetComponent<TransformationTool>();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    if (!logic || !renderer || logic->GetPointSetMode() == TransformationTool::kPointSetOff)
        return;
    const glm::ivec4 colour = TransformationTool::IsAwaitingSecondPoint() ? TransformationTool::kSecondPointColour
                                                                          : TransformationTool::kFirstPointColour;
    renderer->AddVertex(GetPointerTipInWorldSpace(controller), TransformationTool::kPointSphereSize, colour);
    // The sync commits first, while the sphere's vertex has been added but the renderer's own
    // commit has not yet run.
    if (UserGeometrySync* sync = core->GetUserGeometrySync())
        sync->CommitSWCSpheres();
    renderer->CommitSWCSpheres();
}
