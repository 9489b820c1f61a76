// Toolchain: the tools the user's two hands hold, and the receiver of the
// head set's controller events. For each hand controller it keeps the
// active tool and the tool held before; a button event goes to the active
// tool of the controller that reported it, and releasing the grip (outside
// demo mode) toggles back to the previous tool. Every frame it updates the
// active tools, sends the hands and tool names to the multiplayer session,
// and per eye draws the local tools and the tools of the other users of a
// session or of the narrator of a playback, through one stand-in
// controller ("multiplayerFakeController") moved to each remote hand.
//
// Remote tool names come from other users: a name our tool list lacks (a
// peer of another version) or a tool without a scene is skipped, and the
// frame goes on.
//
// A hand whose default tools the tool list lacks stays without a tool: it
// is skipped when routing, updating and drawing and its name reads empty.
//
// Ownership: shared (vxApplication holds it; the menu machine, the screen
// saver and the tools share or weakly reference it). It owns the tool
// factory and through it every tool; it shares the controllers with the
// back end that made them.
//
// Thread safety: application thread only.
#pragma once

#include "tools/Tool.h"
#include "tools/ToolFactory.h"

#include "app/core/AppToolchain.h"
#include "render/RenderQueue.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class ControllerConstants;
class Core;
class UsageReporter;

namespace SB {
class Texture;
}

class Toolchain : public IAppToolchain, public std::enable_shared_from_this<Toolchain> {
public:
    using ToolPtr = std::shared_ptr<Tool>;
    using ActiveToolMap = std::map<ControllerPtr, ToolPtr>;

    // The tools every hand gets when it has none, in this order: the last
    // is active, the first its previous tool.
    static constexpr const char* kFirstDefaultTool = "CutplaneTool";
    static constexpr const char* kDefaultTool = "transformTool";
    static constexpr const char* kFakeControllerName = "multiplayerFakeController";
    // A remote user's hand this near the local head, in front of that
    // user's face, is not drawn (it would fill the view).
    static constexpr float kNearHeadDistance = 0.4f;
    // In mirror mode the others sit on the room's ten chairs.
    static constexpr int kMirrorSlots = 10;
    static constexpr float kSwitchPulseSeconds = 0.2f;

    explicit Toolchain(Core* core);
    ~Toolchain() override;
    Toolchain(const Toolchain&) = delete;
    Toolchain& operator=(const Toolchain&) = delete;

    // Reads the tool list and the button-label constants, and makes the stand-in controller of the remote
    // hands. Throws std::bad_weak_ptr unless a shared pointer owns *this.
    void Init() override;
    void SetUsageReporter(UsageReporter* reporter) override { m_usageReporter = reporter; }

    // --- The head set's events ---
    void OnButtonPress(ControllerPtr controller, ControllerPtr other, int button) override;
    // A grip release outside demo mode then toggles back to the hand's
    // previous tool.
    void OnButtonUnpress(ControllerPtr controller, ControllerPtr other, int button) override;
    void OnButtonTouch(ControllerPtr controller, ControllerPtr other, int button) override;
    void OnButtonUntouch(ControllerPtr controller, ControllerPtr other, int button) override;
    // Either controller may be empty. A hand without a tool takes the
    // default tools; stale controllers' entries are dropped.
    void OnControllersChanged(const DeviceList& devices, ControllerPtr left, ControllerPtr right) override;
    // Offers the event to the controller's active tool; false without one.
    bool DispatchToActiveTool(const ControllerPtr& controller, const Tool::EventFunction& event);

    // --- Per frame ---
    void UpdateWristwatch() override;
    void Update(float seconds) override;
    void NonGUIDraw(const SB::Camera& camera) override;

    // --- Switching ---
    // Nothing without that hand's controller, for an empty tool or for the
    // hand's active tool.
    void SetRightTool(const ToolPtr& tool);
    void SetLeftTool(const ToolPtr& tool);
    // Drops the entries of controllers that are no hand now and points
    // every remaining tool at the controller it is filed under.
    void RebindControllerTools();
    // Every tool's controller model is loaded again on its next fetch.
    void ResetToolScenes() override;
    void SelectDefaultTools() override;
    // The camera tools' photo target, texture and room screen
    // (CameraToolLogic::PrepareAhead).
    bool PrepareForHeadSet() override;
    // The photo texture readied ahead, handed to the first camera tool that
    // asks (empty after that, or before it is made); none is made once one
    // was asked for.
    std::shared_ptr<SB::Texture> TakePreparedPhotoStore();
    const std::shared_ptr<SB::Texture>& GetPreparedPhotoStore() const { return m_preparedPhotoStore; }

    // --- IMenuToolchain ---
    std::vector<std::string> GetSortedToolNames() override;
    IMenuTool* FindRightTool(const std::string& name) override;
    IMenuTool* FindLeftTool(const std::string& name) override;
    IMenuTool* GetRightTool(const std::string& name) override;
    IMenuTool* GetLeftTool(const std::string& name) override;
    void SetRightTool(const std::string& name) override;
    void SetLeftTool(const std::string& name) override;
    std::string GetRightToolName() override;
    std::string GetLeftToolName() override;
    void UpdateDisabledToolNames() override;
    const std::vector<std::string>& GetDisabledToolNames() override { return m_disabledToolNames; }

    // --- Getters ---
    // Empty when the controller holds none; adds no entry.
    ToolPtr GetActiveTool(const ControllerPtr& controller) const;
    ToolPtr GetPreviousTool(const ControllerPtr& controller) const;
    ControllerPtr GetLeftController() const { return m_leftController; }
    ControllerPtr GetRightController() const { return m_rightController; }
    ControllerPtr GetLeftControllerPtr() const override { return m_leftController; }
    const ControllerPtr& GetFakeController() const { return m_fakeController; }
    ToolFactory* GetToolFactory() { return &m_toolFactory; }
    ControllerConstants* GetControllerConstants() { return m_controllerConstants.get(); }
    const ActiveToolMap& GetActiveTools() const { return m_activeTools; }
    const ActiveToolMap& GetPreviousTools() const { return m_previousTools; }
    // The "<right>R_<left>L" key the usage log counts time under.
    std::string GetUsageString() const;

private:
    using ComponentEvent = bool (ToolComponent::*)(const ControllerPtr&, const ControllerPtr&, int);
    // Offers a button event to the controller's active tool; nothing for an
    // empty controller.
    void Route(const ControllerPtr& controller, const ControllerPtr& other, int button, ComponentEvent event);
    // Through the menu machine when it holds this chain (it shows the
    // tool's panel), else directly.
    void SetHandTool(bool rightHand, const std::string& name);
    void SetHandToolPtr(bool rightHand, const ToolPtr& tool);
    // The world matrix of a controller's pointing pose.
    glm::mat4 WorldMatrix(const VRController& controller) const;
    void DrawLocalTool(const ControllerPtr& controller, const SB::Camera& camera);
    void DrawRemoteUsers(const SB::Camera& camera);
    std::string ToolName(const ControllerPtr& controller) const;

    ActiveToolMap m_activeTools;
    ActiveToolMap m_previousTools;
    ControllerPtr m_leftController;
    ControllerPtr m_rightController;
    ControllerPtr m_fakeController;
    std::vector<std::string> m_disabledToolNames;
    DeviceList m_devices;
    // The left and right tool-name lists of the world state, read once per
    // frame into buffers kept between frames.
    std::vector<std::string> m_remoteToolNames[2];
    SB::RenderQueue m_renderQueue;
    ToolFactory m_toolFactory;
    Core* m_core;
    std::unique_ptr<ControllerConstants> m_controllerConstants;
    UsageReporter* m_usageReporter = nullptr;
    int m_headSetPreparation = 0;
    std::shared_ptr<SB::Texture> m_preparedPhotoStore;
    bool m_photoStoreTaken = false;
};

namespace Tools {

// Lets vxApplication make its tool chain (IAppToolchain::SetFactory);
// calling it again is harmless.
void RegisterServices();

} // namespace Tools
