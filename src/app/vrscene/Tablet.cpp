/*
 * Runs a hand-held board whose screen is a GUI drawn into its own framebuffer. Init loads the
 * model, layout and shaders; after that Update advances the GUI, PreDrawGUI renders it and puts
 * the result on the model's screen, and NonGUIDraw draws the model. Controller hits found by
 * IntersectController become cursor events for the GUI, and the GUI's actions come back to
 * EventReceiver_OnEvent, which switches tabs. Whiteboard strokes are painted into the layout's own
 * texture by a compute shader, either directly or after a round trip through the multiplayer
 * state, and WhiteboardFrameStep copies that texture to the room's display.
 */
#include "app/vrscene/Tablet.h"

#include "app/core/Core.h"
#include "app/vrscene/RoomManager.h"

#include "projects/VoxelProject.h"

#include "annotations/ROIManager.h"

#include "gui/GUIElement.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Histogram.h"
#include "gui/Label.h"
#include "gui/RadioButton.h"

#include "render/Compute.h"
#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/Material.h"
#include "render/ModelLoader.h"
#include "render/RenderQueue.h"
#include "render/SceneNode.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/Sprite.h"
#include "render/TextEngine.h"
#include "render/Texture.h"
#include "render/TextureManager.h"

#include "foundation/ConfigManager.h"
#include "foundation/InteractiveObject.h"
#include "foundation/Log.h"
#include "foundation/ObjectScene.h"
#include "foundation/VRWorldTransform.h"
#include "multiplayer/MultiplayerClient.h"

#include <glm/geometric.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

constexpr const char* kTabletModelFile = "models/Tablet/Tablet.bdae";
constexpr const char* kTabletLayoutFile = "TabletMenu.xml";
// These names are also prefixes of layout elements: "Histogram" leads to "HistogramTab",
// "HistogramTabLabel" and "HistogramContent". Renaming one here means renaming those elements in
// the layout.
constexpr const char* kTabs[] = {"Histogram", "Colocalization", "Whiteboard"};
// The position in this array is the colocalization slot: the first button chooses slot 0, the
// second slot 1.
constexpr const char* kRadioButtons[] = {"coloc_1_radio_button", "coloc_2_radio_button"};
const glm::vec4 kRadioItemColor(0.298f, 0.616f, 0.741f, 1.0f);
constexpr int kRadioItems = 4;
// The hit tolerance beside the screen's left and right edges; not scaled.
constexpr float kSideSlack = 0.01125f;
// The pointer dot: size in screen heights, where it sits across the width.
constexpr float kDotSize = 0.1f;
constexpr float kDotAcross = 0.945f;
const glm::vec4 kDotColor(0.5f, 0.5f, 0.5f, 0.5f);
// The drawing area: the middle 94.5 % of the screen's width.
constexpr float kWhiteboardHalfWidth = 0.4725f;
// Whiteboard texels per work group along each axis; a texture 512 wide is dispatched as 128
// groups.
constexpr int kGroupEdge = 4;

// Hand ids index m_pointers, so an id must pass this test before it is used there.
bool IsHand(int hand)
{
    return hand == 0 || hand == 1;
}

} // namespace

Tablet::Tablet(Core* core) : m_core(core), m_box(std::make_shared<InteractiveBox>())
{
    // The pointer's cursor events go out before Init too (the tools point
    // at a tablet whether or not it has graphics); the actions come in once
    // Init subscribes.
    m_events = m_core ? m_core->GetEventManager() : nullptr;
    m_box->SetSize(glm::vec3(kBoardWidth, kBoardThickness, kBoardHeight));
    // The box exists from construction, so the transform can be set and read before Init. Init
    // enables it, and from then on each Update sets the flag from m_shown.
    m_box->m_enabled = false;
}

// Uses both the core and its event manager, so the core must outlive the tablet. The GUI is
// detached before it is released, and the box leaves the object scene while the pointer that
// identifies it is still held.
Tablet::~Tablet()
{
    if (m_root)
        m_root->Detach();
    m_root.reset();
    m_screen.reset();
    m_raster = Raster();
    if (m_core && m_core->GetObjectScene())
        m_core->GetObjectScene()->RemoveObject(m_box);
    m_box.reset();
    m_laserTexture.reset();
    m_queue.reset();
    // Only Init subscribes, so a tablet that was never initialised has nothing to undo.
    if (m_subscribed)
        m_events->Unsubscribe<SB::BasicEvents::GUIAction>(this);
}

void Tablet::Init(const glm::ivec2& screenSize, const glm::ivec2& dpi)
{
    // The framebuffer marks a finished set-up; a second call changes nothing, not even the screen
    // size.
    if (m_screen)
        return;
    SB::ModelLoader loader;
    loader.SetMaterialFactory(m_core->GetMaterialFactory());
    m_model = loader.Load(kTabletModelFile, false);
    // A missing model is not fatal: the GUI is still rendered and takes input, and the later uses
    // of m_model test it for null.
    if (m_model)
        m_model->UploadMeshes(true);
    else
        VXLOG_ERROR("The tablet's model %s could not be loaded; the tablet is not drawn.", kTabletModelFile);
    m_queue = std::make_unique<SB::RenderQueue>();

    m_dpi = dpi;
    m_screenSize = screenSize;
    m_screen = std::make_unique<SB::FBO>();
    m_screen->Init(screenSize.x, screenSize.y, false, true, false, true);

    if (m_events) {
        m_events->Subscribe<SB::BasicEvents::GUIAction>(this, 255);
        m_subscribed = true;
    }
    m_root = GUILoader::GetInstance().LoadDOC(kTabletLayoutFile);
    if (!m_root)
        VXLOG_ERROR("The tablet's layout %s could not be loaded; the tablet's screen stays empty.", kTabletLayoutFile);
    for (const char* name : kRadioButtons) {
        if (auto* radio = dynamic_cast<RadioButton*>(Find(name)))
            radio->SetItems(1, kRadioItems, 0, {"#1", "#2", "#3", "#4"}, kRadioItemColor);
    }
    if (m_root && m_events)
        m_root->Attach(m_events, kGUIMask);
    // The reset comes first because SelectTab changes only the tab it is given and relies on the
    // others being hidden already.
    ResetTabs();
    SelectTab("Histogram");

    if (ObjectScene* scene = m_core->GetObjectScene())
        scene->AddObject(m_box);
    m_box->SetSize(glm::vec3(kBoardWidth, kBoardThickness, kBoardHeight));
    m_box->m_enabled = true;

    m_sprite = std::make_unique<SB::Sprite>();
    m_sprite->Build(glm::vec2(0.0f), glm::vec2(1.0f));
    m_laserTexture = TextureManager::GetInstance().GetTexture("LaserPointer.pvr", 0);
    m_spriteProgram = ShaderManager::GetInstance().GetShader("SpriteTextured.fs", "SpriteTextured.vs", "");
    if (m_spriteProgram) {
        SB::UseProgram(*m_spriteProgram);
        SB::SetUniform(m_spriteProgram->u_WVP, glm::mat4(1.0f));
        SB::SetUniform(m_spriteProgram->u_texture, 0);
        SB::SetUniform(m_spriteProgram->u_focus, 0.0f);
    }
    m_whiteboardProgram = ShaderManager::GetInstance().GetComputeShader("Whiteboard.cs");
    if (m_whiteboardProgram) {
        // A uniform the program lacks stays at location -1 and is skipped.
        const SB::Shader& program = *m_whiteboardProgram;
        m_whiteboardUniforms.point1 = program.GetUniform("u_lineSegmentPoint1");
        m_whiteboardUniforms.point2 = program.GetUniform("u_lineSegmentPoint2");
        m_whiteboardUniforms.radius = program.GetUniform("u_radius");
        m_whiteboardUniforms.color = program.GetUniform("u_color");
        m_whiteboardUniforms.clear = program.GetUniform("u_clear");
    }
    GUIElement* surface = Find("Whiteboard");
    // The conditional produces a temporary shared pointer; binding it to a const reference keeps
    // it alive to the end of the function.
    const std::shared_ptr<SB::Material>& material = surface ? surface->GetRenderProxy().GetMaterial() : nullptr;
    // The drawing surface is the texture the GUI element itself displays, so painted strokes
    // appear on the tablet without a copy.
    if (material && !material->GetTextures().empty())
        m_whiteboardTexture = material->GetTextures()[0];
    if (const std::shared_ptr<SB::Texture>& texture = m_whiteboardTexture) {
        m_whiteboardSize = glm::ivec2(texture->GetWidth(), texture->GetHeight());
        // Memory for reading the texture back, one slice of the same size. While it is invalid,
        // WhiteboardFrameStep does nothing.
        m_raster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(m_whiteboardSize, 1));
    } else {
        VXLOG_ERROR("The tablet's layout has no whiteboard texture; nothing can be drawn on it.");
    }
}

void Tablet::SetTransform(const glm::mat4& world)
{
    m_box->SetMatrix(world);
}

glm::mat4 Tablet::GetTransform() const
{
    return m_box->GetMatrix();
}

GUIElement* Tablet::Find(const std::string& name) const
{
    // Gives null while no layout is loaded, so callers test the result; the dynamic casts built on
    // it pass null through.
    return m_root ? m_root->FindElement(name) : nullptr;
}

void Tablet::SetLabel(const std::string& name, const std::string& text, bool localCodePage)
{
    // An element that is absent or is not a label is skipped silently.
    if (auto* label = dynamic_cast<Label*>(Find(name))) {
        label->m_text = text;
        label->m_localCodePage = localCodePage;
    }
}

// --- Tabs ---

void Tablet::ResetTabs()
{
    // The colour variable is looked up only when a layout has been loaded.
    const glm::vec4 faint = m_root ? GUILoader::GetInstance().GetColorVariable("FaintBackground") : glm::vec4(0.0f);
    for (const char* tab : kTabs) {
        if (GUIElement* button = Find(std::string(tab) + "Tab")) {
            button->GetRenderProxy().SetColor(faint);
            // The line is shown on the tabs that are not selected; SelectTab hides it on the
            // chosen one.
            if (GUIElement* line = button->FindElement("ActiveLine"))
                line->SetVisible(true);
        }
        if (GUIElement* content = Find(std::string(tab) + "Content")) {
            content->SetVisible(false);
            content->ForEachChild([](GUIElement* child) { child->SetEnabled(true); });
        }
        SetLabel(std::string(tab) + "TabLabel", tab, true);
    }
}

void Tablet::SelectTab(const std::string& name)
{
    // OnControllerMove and Update compare this name with "Whiteboard" to decide whether to draw
    // strokes and run the whiteboard step.
    m_currentTab = name;
    if (GUIElement* button = Find(name + "Tab")) {
        button->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable("DarkBackground"));
        if (GUIElement* line = button->FindElement("ActiveLine"))
            line->SetVisible(false);
    }
    SetLabel(name + "TabLabel", "<b><c#e89c38ff>" + name + "</c></b>", true);
    if (GUIElement* content = Find(name + "Content")) {
        content->SetVisible(true);
        content->SetEnabled(true);
    }
    // The colocalization page sets m_activeTab itself, as it also has to fill its buttons and
    // start a calculation. Any name other than the two tested here counts as the whiteboard.
    if (name == "Colocalization")
        PrepareColocalizationPage();
    else
        m_activeTab = name == "Histogram" ? kHistogramTab : kWhiteboardTab;
}

void Tablet::DarkenRoomDisplay()
{
    // The display is switched to state 0 only when no supplemental image is named, so that a shown
    // image stays up.
    if (m_core->GetSupplementalFileManager()->GetDisplayImageName().empty())
        m_core->GetRoom()->SetDisplayState(0);
}

void Tablet::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event)
{
    // Without a current voxel project every action is ignored, tab changes included.
    VoxelProject* project = m_core->GetCurrentProject();
    if (!project)
        return;
    const std::string& action = event.action;
    if (action == "histogramTab") {
        ResetTabs();
        SelectTab("Histogram");
        DarkenRoomDisplay();
    } else if (action == "colocalizationTab") {
        // Colocalization compares two channels, so with a single channel the present tab stays
        // open.
        if (project->GetChannelCount() > 1) {
            ResetTabs();
            SelectTab("Colocalization");
        }
        DarkenRoomDisplay();
    } else if (action == "whiteboardTab") {
        ResetTabs();
        SelectTab("Whiteboard");
    } else if (action == "select_coloc_1" || action == "select_coloc_2") {
        const int slot = action == "select_coloc_1" ? 0 : 1;
        int channel = 0;
        // std::stoi throws invalid_argument for text without a number and out_of_range for one too
        // large; both derive from logic_error. Either way neither project is touched.
        try {
            channel = std::stoi(event.argument, nullptr, 10);
        } catch (const std::logic_error& error) {
            VXLOG_ERROR("The channel choice \"%s\" is not a channel index (%s); the choice is ignored.",
                        event.argument.c_str(), error.what());
            return;
        }
        if (ROIManager* roi = project->GetROIManager())
            roi->SetColocChannels(slot, channel);
        project->CalculateColoc();
        // The previous project receives the same channel choice, but only the current one is
        // recalculated.
        VoxelProject* previous = m_core->GetPreviousProject();
        if (ROIManager* roi = previous ? previous->GetROIManager() : nullptr)
            roi->SetColocChannels(slot, channel);
    } else if (action == "clearWhiteboard") {
        MultiplayerClient& client = *m_core->GetMultiplayerClient();
        // In this state the board is not cleared here: the request goes into the shared state, and
        // WhiteboardFrameStep clears once the flag is seen there.
        if (client.GetState() == 2)
            client.UpdateShouldClearWhiteboard(true);
        else
            ClearWhiteboard();
    }
}

// --- Pointer ---

MenuViewIntersection Tablet::IntersectController(const std::shared_ptr<VRController>& controller, int) const
{
    MenuViewIntersection miss;
    // A distance of zero marks a miss; OnControllerMove accepts only distances above zero.
    miss.distance = 0.0f;
    if (!controller)
        return miss;
    const SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    const glm::vec3 origin = world ? world->ToWorldPoint(controller->GetPosition()) : controller->GetPosition();
    const glm::mat4 pose = world ? world->ToWorldMatrix(controller->GetMatrix()) : controller->GetMatrix();
    // The controller points along its own negative z axis. With the direction at unit length, t
    // below is a true distance.
    const glm::vec3 direction = glm::normalize(-glm::vec3(pose[2]));

    const glm::mat4& rotation = m_box->GetRotation();
    const glm::vec3 x = glm::normalize(glm::vec3(rotation * glm::vec4(1, 0, 0, 0)));
    const glm::vec3 y = glm::normalize(glm::vec3(rotation * glm::vec4(0, 1, 0, 0)));
    const glm::vec3 z = glm::normalize(glm::vec3(rotation * glm::vec4(0, 0, 1, 0)));
    const float scale = m_box->GetScale();
    // The screen's corner, moved in from the box's position by the scaled borders. The hit offsets
    // a and b are measured from here along the board's x and z axes.
    const glm::vec3 corner = m_box->GetPosition() + scale * (kBorderX * x + kBorderZ * z);

    // The screen is the face on the board's -y side: the ray must travel
    // towards +y.
    const float along = glm::dot(direction, y);
    // Written as a negated comparison so that a NaN counts as a miss too. It also rejects rays
    // almost parallel to the screen, which would make the division below blow up.
    if (!(along > 0.00001f))
        return miss;
    // Distance along the ray to the screen's plane; a negative value means the plane lies behind
    // the controller.
    const float t = glm::dot(corner - origin, y) / along;
    if (!(t >= 0.0f))
        return miss;
    const glm::vec3 offset = origin + t * direction - corner;
    const float a = glm::dot(offset, x);
    const float b = glm::dot(offset, z);
    const float w = scale * kScreenWidthMetres;
    const float h = scale * kScreenHeightMetres;
    // Only the left and right edges have slack, so a hit just beside the screen still counts;
    // above and below there is none.
    if (!(a > -kSideSlack && a < kSideSlack + w && b > 0.0f && b < h))
        return miss;
    MenuViewIntersection hit;
    hit.distance = t;
    // Maps the screen to -1..1 on both axes. Because of the side slack x can go slightly beyond:
    // with w at 0.2, an a of -0.01 gives -1.1.
    hit.normalizedPosition = glm::vec2(2.0f * a / w - 1.0f, 2.0f * b / h - 1.0f);
    hit.view = kView;
    // The right hand is pointer 0 and the left hand pointer 1.
    hit.id = controller->GetIsRight() ? 0 : 1;
    return hit;
}

void Tablet::OnControllerPress(const MenuViewIntersection& hit)
{
    if (m_events)
        m_events->Send(SB::BasicEvents::GUICursorButtonEvent{true, false, hit.id}, kGUIMask);
    // Remembers which hand is drawing, because OnControllerMove adds strokes for this hand alone.
    // A press by the other hand takes over.
    m_pressingHand = hit.id;
}

void Tablet::OnControllerRelease(const MenuViewIntersection& hit)
{
    if (m_events)
        m_events->Send(SB::BasicEvents::GUICursorButtonEvent{false, false, hit.id}, kGUIMask);
    // Ends the stroke; otherwise the next press would be joined to this one by a straight line.
    m_lastWhiteboardPoint = glm::ivec2(kNoStroke);
    m_pressingHand = -1;
}

glm::vec2 Tablet::ScreenSize() const
{
    int width = m_screenSize.x, height = m_screenSize.y;
    // Once the framebuffer exists its real size replaces the requested one.
    if (m_screen)
        m_screen->GetSize(width, height);
    // The height is kept at 1 or more because callers divide by it.
    return glm::vec2(static_cast<float>(width), static_cast<float>(std::max(height, 1)));
}

void Tablet::OnControllerMove(const MenuViewIntersection& hit)
{
    if (!(hit.distance > 0.0f) || !IsHand(hit.id))
        return;
    const glm::vec2 size = ScreenSize();
    // GUI coordinates run from -1 to 1 vertically and from minus to plus the aspect ratio
    // horizontally. On a 1600 by 800 screen a normalized x of 0.5 becomes 1.0.
    const glm::vec2 cursor(size.x / size.y * hit.normalizedPosition.x, hit.normalizedPosition.y);
    // EventManager::Send walks a snapshot of the channel, so a receiver may
    // unsubscribe while the move is delivered.
    if (m_events)
        m_events->Send(SB::BasicEvents::GUICursorMoveEvent{cursor.x, cursor.y, hit.id}, kGUIMask);
    // Kept for the pointer dot that DrawLaserPointers draws and then forgets.
    m_pointers[static_cast<size_t>(hit.id)] = cursor;
    if (m_currentTab != "Whiteboard" || hit.id != m_pressingHand)
        return;

    const glm::ivec2 point = WhiteboardPoint(hit.normalizedPosition);
    WhiteboardStroke stroke;
    // The first move after a press has no earlier point, so the segment starts and ends at the
    // same place and leaves a single dot.
    const glm::ivec2 start = m_lastWhiteboardPoint.x == kNoStroke && m_lastWhiteboardPoint.y == kNoStroke
                                 ? point
                                 : m_lastWhiteboardPoint;
    stroke.point1[0] = start.x;
    stroke.point1[1] = start.y;
    stroke.point2[0] = point.x;
    stroke.point2[1] = point.y;
    const glm::ivec4 color(StrokeColor());
    for (int i = 0; i < 4; ++i)
        stroke.color[i] = color[i];
    stroke.radius = 1.0f;
    MultiplayerClient& client = *m_core->GetMultiplayerClient();
    if (client.GetState() == 2)
        client.UpdateWhiteboardStrokes(stroke); // painted when it comes back
    else
        DrawStroke(stroke);
    // Updated even when the stroke was only sent off, so that the next segment continues from
    // here.
    m_lastWhiteboardPoint = point;
}

// Returns components from 0 to 255, the range the whiteboard shader is given as integers.
glm::vec4 Tablet::StrokeColor() const
{
    const MultiplayerClient& client = *m_core->GetMultiplayerClient();
    if (client.IsActiveState() || client.GetState() == 4) {
        // The cast to unsigned keeps the sign bit out of the shifts. The stored alpha is ignored
        // and strokes are opaque: 0x80336699 gives 51, 102, 153, 255.
        const uint32_t argb = static_cast<uint32_t>(ConfigManager::GetIntVariable("avatarColorARGB"));
        return glm::vec4((argb >> 16) & 0xFFu, (argb >> 8) & 0xFFu, argb & 0xFFu, 255.0f);
    }
    // The inner conversion to integers drops fractions, so a component of 0.5 becomes 127.
    return glm::vec4(glm::ivec4(GUILoader::GetInstance().GetColorVariable("AccentSolid") * 255.0f));
}

// --- Frame ---

void Tablet::Update(float dt)
{
    const glm::vec2 size = ScreenSize();
    if (m_root) {
        GUIViewport viewport;
        viewport.halfHeight = 1.0f;
        // Must agree with the cursor scaling in OnControllerMove, or clicks would land beside the
        // elements drawn.
        viewport.aspect = size.x / size.y;
        viewport.width = static_cast<int>(size.x);
        viewport.height = static_cast<int>(size.y);
        // A point is 1/72 inch, so 144 dots per inch gives 0.5 points per pixel. The lower bound
        // of 1 avoids dividing by zero.
        viewport.pointsPerPixelX = 72.0f / static_cast<float>(std::max(m_dpi.x, 1));
        viewport.pointsPerPixelY = 72.0f / static_cast<float>(std::max(m_dpi.y, 1));
        m_root->Update(viewport, dt, true);
    }
    m_box->m_enabled = m_shown;
    // Does not depend on m_shown, so the room's display keeps following the whiteboard while the
    // tablet is hidden.
    if (m_currentTab == "Whiteboard")
        WhiteboardFrameStep();
}

void Tablet::PreDrawGUI()
{
    if (!m_shown || !m_screen)
        return;
    const glm::vec2 size = ScreenSize();
    const glm::ivec2 pixels(size);
    SB::FrameOps::DisableFaceCulling();
    // The caller's framebuffer is remembered here and bound again after the tablet's own is
    // released, so that later drawing goes where the caller expects.
    const int saved = SB::FrameOps::GetFramebufferBinding();
    m_screen->Bind();
    SB::FrameOps::SetViewport(pixels);
    SB::FrameOps::ClearColour();
    TextEngine& text = TextEngine::GetInstance();
    // The text engine is a shared instance, so its viewport and resolution are set for this screen
    // before any text is laid out.
    text.SetViewportSize(pixels);
    text.SetDPI(m_dpi.x, m_dpi.y);
    if (m_root) {
        glm::mat4 projection(1.0f);
        // Undoes the aspect ratio in the GUI's x coordinates: at 1600 by 800 the right edge, at
        // 2.0, is scaled by 0.5 to 1.0.
        projection[0][0] = size.y / size.x;
        m_root->Draw(projection, true);
    }
    DrawLaserPointers();
    // Has to come before the framebuffer is released, so that pending text ends up on the tablet's
    // screen.
    text.Flush();
    m_screen->Unbind();
    SB::FrameOps::BindFramebuffer(saved);

    if (SB::SceneNode* screen = m_model ? m_model->FindNode("Screen") : nullptr) {
        for (SB::RenderProxy& proxy : screen->m_renderProxies) {
            const std::shared_ptr<SB::Material>& material = proxy.GetMaterial();
            if (!material)
                continue;
            // Works on a copy of the list so that only the first texture is replaced and the
            // material's other slots are preserved.
            std::vector<std::shared_ptr<SB::Texture>> textures = material->GetTextures();
            if (textures.empty())
                textures.push_back(m_screen->GetTexture());
            else
                textures[0] = m_screen->GetTexture();
            material->SetTextures(std::move(textures));
        }
    }
    if (m_model) {
        // The model follows the interaction box, which keeps the drawn board and the one hit by
        // the pointers in the same place.
        m_model->m_localMatrix[0] = GetTransform();
        m_model->MarkDirty();
    }
}

void Tablet::DrawLaserPointers()
{
    if (!m_spriteProgram || !m_sprite)
        return;
    const glm::vec2 size = ScreenSize();
    const float aspect = size.y / size.x;
    for (glm::vec2& pointer : m_pointers) {
        // A pointer at (-1, -1) has not moved since the last drawing and gets no dot.
        if (pointer == glm::vec2(-1.0f))
            continue;
        SB::UseProgram(*m_spriteProgram);
        if (m_laserTexture)
            m_laserTexture->Bind(0);
        // Columns are the x scale, the y scale and the position. Multiplying by the aspect turns
        // the GUI x back into -1..1 and keeps the dot round: at 1600 by 800 a pointer x of 1.0 is
        // drawn at 0.945 * 0.5 = 0.4725.
        const glm::mat3 transform(glm::vec3(kDotSize * aspect, 0.0f, 0.0f), glm::vec3(0.0f, kDotSize, 0.0f),
                                  glm::vec3(kDotAcross * pointer.x * aspect, pointer.y, 1.0f));
        SB::SetUniform(m_spriteProgram->u_local2dTransform, transform);
        SB::SetUniform(m_spriteProgram->u_color, kDotColor);
        SB::SetUniform(m_spriteProgram->u_WVP, glm::mat4(1.0f));
        m_sprite->Draw(*m_spriteProgram);
        // Consumed once drawn, so the dot disappears as soon as the controller stops hitting the
        // screen.
        pointer = glm::vec2(-1.0f);
    }
}

void Tablet::NonGUIDraw()
{
    if (!m_shown || !m_model || !m_queue || !m_core->GetCamera())
        return;
    m_queue->Add(m_model.get()).Draw(*m_core->GetCamera());
}

// --- Analysis pages ---

void Tablet::SetHistogram(const std::vector<glm::vec4>& bins, const glm::mat4& colorMatrix)
{
    if (auto* histogram = dynamic_cast<Histogram*>(Find("HistogramContent"))) {
        histogram->SetColorMatrix(colorMatrix);
        histogram->SetHistogram(bins);
    }
}

void Tablet::SetAverageIntensities(const glm::vec4& averages, const glm::mat4& colorMatrix)
{
    for (int i = 0; i < 4; ++i) {
        const std::string name = "AverageIntenText_" + std::to_string(i);
        const float average = averages[i];
        // A negative average blanks the label, and so does NaN, for which the comparison is false.
        if (!(average >= 0.0f)) {
            SetLabel(name, "", true);
            continue;
        }
        // Column i of the matrix is the display colour of channel i.
        const glm::vec4 colour = colorMatrix[i];
        char head[32];
        // Masking to one byte keeps every component at two hex digits, so the colour tag has a
        // fixed length.
        std::snprintf(head, sizeof(head), "<c#%02x%02x%02x%02x>", static_cast<int>(colour.r * 255.0f) & 0xFF,
                      static_cast<int>(colour.g * 255.0f) & 0xFF, static_cast<int>(colour.b * 255.0f) & 0xFF,
                      static_cast<int>(colour.a * 255.0f) & 0xFF);
        char value[64];
        std::snprintf(value, sizeof(value), "%f", static_cast<double>(average));
        // The value is cut to six characters, not rounded: 123.456 shows as 123.45. The escaped
        // bytes form one character outside ASCII, and the label is marked as not using the local
        // code page.
        SetLabel(name, std::string(head) + "\xE2\x96\xA0</c>" + std::string(value).substr(0, 6), false);
    }
}

void Tablet::SetPorosity(float porosity)
{
    std::string text = "<b><c#3C3C3C46>POROSITY </c></b> ";
    // NaN stands for no result and leaves the heading alone.
    if (!std::isnan(porosity)) {
        char value[64];
        // A fraction of 0.256789 is printed as 25.678900 and cut to five characters, giving
        // 25.67%.
        std::snprintf(value, sizeof(value), "%f", static_cast<double>(porosity) * 100.0);
        text += std::string(value).substr(0, 5) + "%";
    }
    SetLabel("PorosityText", text, true);
}

void Tablet::SetColocalizationResults(const glm::vec2& fractions)
{
    static const char* const kFormats[] = {"<b><c#e89c38ff>%1.2f%%</c></b> of the 1st channel's volume",
                                           "<b><c#e89c38ff>%1.2f%%</c></b> of the 2nd channel's volume"};
    for (int i = 0; i < 2; ++i) {
        char text[128];
        // The fractions become percentages with two decimals, so 0.5 reads 50.00%. Result labels
        // are numbered from 1 while the slots count from 0.
        std::snprintf(text, sizeof(text), kFormats[i], static_cast<double>(fractions[i]) * 100.0);
        SetLabel("coloc_result_" + std::to_string(i + 1), text, true);
    }
}

void Tablet::PrepareColocalizationPage()
{
    m_activeTab = kColocalizationTab;
    VoxelProject* project = m_core->GetCurrentProject();
    const int channels = project ? project->GetChannelCount() : 0;
    if (channels > 1) {
        // Without an ROI manager both buttons fall back to channel 0.
        const glm::ivec2 pair = project->GetROIManager() ? project->GetROIManager()->GetColocChannels() : glm::ivec2(0);
        for (int i = 0; i < 2; ++i) {
            if (auto* radio = dynamic_cast<RadioButton*>(Find(kRadioButtons[i]))) {
                radio->SetSelectedIndex(pair[i]);
                // Only as many choices as there are channels stay visible: with three channels one
                // of the four items is hidden.
                radio->SetHiddenItemCount(kRadioItems - channels);
            }
        }
        project->CalculateColoc();
        return;
    }
    // With no project or only one channel there is nothing to choose, so all items are hidden.
    for (const char* name : kRadioButtons) {
        if (auto* radio = dynamic_cast<RadioButton*>(Find(name)))
            radio->SetHiddenItemCount(kRadioItems);
    }
}

// --- Whiteboard ---

glm::ivec2 Tablet::WhiteboardPoint(const glm::vec2& uv) const
{
    const float screenHeight = ScreenSize().y;
    // The tab bar takes part of the screen's height, so the remaining part is stretched over the
    // whole texture. With a bar of 100 pixels on a screen of 1000 the factor is 1.11.
    const float rows = screenHeight / (screenHeight - static_cast<float>(kTabBarPixels));
    const glm::vec2 size(m_whiteboardSize);
    // Rows count downwards while uv.y points up: with that factor, uv.y of -1 gives the bottom
    // edge and 0.8, just below the bar, gives row 0. Across, a texture 1000 wide maps uv.x of 0 to
    // column 500.
    return glm::ivec2(static_cast<int>(size.x * (0.5f + kWhiteboardHalfWidth * uv.x)),
                      static_cast<int>(size.y * (1.0f - rows * (uv.y + 1.0f) / 2.0f)));
}

// Paints one segment, or wipes the board when the stroke is null. Without the texture or the
// program it does nothing.
void Tablet::RunWhiteboardPass(const WhiteboardStroke* stroke)
{
    const std::shared_ptr<SB::Texture>& texture = m_whiteboardTexture;
    if (!texture || !m_whiteboardProgram)
        return;
    // Bound as unsigned integers, which is why the stroke colour is passed as whole numbers.
    SB::Compute::BindImage(0, texture->GetId(), SB::Compute::ImageAccess::ReadWrite, SB::Compute::ImageFormat::RGBA8UI);
    SB::UseProgram(*m_whiteboardProgram);
    const WhiteboardUniforms& u = m_whiteboardUniforms;
    if (stroke) {
        SB::SetUniform(u.point1, glm::ivec2(stroke->point1[0], stroke->point1[1]));
        SB::SetUniform(u.point2, glm::ivec2(stroke->point2[0], stroke->point2[1]));
        SB::SetUniform(u.radius, stroke->radius);
        SB::SetUniform(u.color, glm::ivec4(stroke->color[0], stroke->color[1], stroke->color[2], stroke->color[3]));
        // Uniforms keep their values between dispatches, so the flag left by an earlier clear has
        // to be reset for each stroke.
        SB::SetUniform(u.clear, 0);
    } else {
        SB::SetUniform(u.clear, 1);
    }
    // Read back whole each frame and sampled by the screen's drawing.
    SB::Compute::Dispatch(glm::uvec3(static_cast<unsigned>(m_whiteboardSize.x / kGroupEdge),
                                     static_cast<unsigned>(m_whiteboardSize.y / kGroupEdge), 1u),
                          SB::Compute::kImageAccessBarrier | SB::Compute::kTextureUpdateBarrier |
                              SB::Compute::kTextureFetchBarrier);
}

void Tablet::DrawStroke(const WhiteboardStroke& stroke)
{
    RunWhiteboardPass(&stroke);
}

void Tablet::ClearWhiteboard()
{
    RunWhiteboardPass(nullptr);
}

void Tablet::WhiteboardFrameStep()
{
    const std::shared_ptr<SB::Texture>& texture = m_whiteboardTexture;
    if (!texture || !m_raster.Valid())
        return;
    MultiplayerClient& client = *m_core->GetMultiplayerClient();
    if (client.GetState() == 2) {
        const StateSync::WorldState& world = client.GetWorldState();
        // Strokes are painted before the clear flag is looked at, so a clear arriving in the same
        // frame wipes them as well.
        for (const WhiteboardStroke& stroke :
             world.Dynamic().GetSlotValue<std::vector<WhiteboardStroke>>(StateSync::DynamicState::WhiteboardStrokes))
            DrawStroke(stroke);
        if (world.Get<bool>(StateSync::GlobalBlock::ShouldClearWhiteboard)) {
            ClearWhiteboard();
            // Lowered once obeyed; left up, it would wipe the board again on every frame.
            client.UpdateShouldClearWhiteboard(false);
        }
    }
    // The raster holds exactly the texture's RGBA8 rows (no padding at 4
    // bytes per texel).
    texture->ReadRGBA8(0, m_raster.GetData());
    // Flipped top to bottom into a picture kept from frame to frame (the
    // room keeps no copy), so that the step allocates nothing.
    if (!m_picture.Valid())
        m_picture = Raster::ConstructUninitialised(Raster::RGBA8, m_raster.GetSize());
    // Bytes in one row at 4 per texel: a width of 512 gives 2048.
    const size_t row = static_cast<size_t>(m_whiteboardSize.x) * 4;
    // Row 0 of the picture comes from the raster's last row; with a height of 256, that is row
    // 255.
    for (int y = 0; y < m_whiteboardSize.y; ++y)
        std::memcpy(m_picture.GetData() + row * static_cast<size_t>(y),
                    m_raster.GetData() + row * static_cast<size_t>(m_whiteboardSize.y - 1 - y), row);
    RoomManager* room = m_core->GetRoom();
    room->ClearFrameBuffer();
    room->DisplayRaster(m_picture, false);
}
