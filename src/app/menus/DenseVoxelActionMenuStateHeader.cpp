// The volume menu's header: the project thumbnails with the frame of the
// edited one, the project's name and the tablet switch; and the actions of
// the header that save the display settings and choose the edited project.
#include "app/menus/DenseVoxelActionMenuState.h"

#include "app/core/Core.h"
#include "app/driver/WindowIcon.h"
#include "app/menus/MenuStateMachine.h"

#include "gui/CheckBox.h"
#include "gui/Label.h"

#include "projects/LibraryHost.h"
#include "projects/VoxelProject.h"

#include "render/Material.h"
#include "render/TextEngine.h"
#include "render/Texture.h"
#include "render/TextureManager.h"

#include "foundation/Base64.h"
#include "foundation/Log.h"

namespace {

// The element's material holds `texture` as its only texture; nothing for
// an element without a material.
void ShowPicture(GUIElement* element, std::shared_ptr<SB::Texture> texture)
{
    // The conditional yields a temporary shared pointer, and binding it to this const reference
    // keeps it alive to the end of the function.
    const std::shared_ptr<SB::Material>& material = element ? element->GetRenderProxy().GetMaterial() : nullptr;
    if (material)
        material->SetTextures({std::move(texture)});
}

void SetHeaderLabelText(GUIElement* element, const std::string& text, int style)
{
    // The cast gives null for a missing element as well as for one that is not a label, so both
    // are ignored.
    if (auto* label = dynamic_cast<Label*>(element)) {
        label->m_text = text;
        label->m_style = style;
    }
}

} // namespace

// --- Header ----------------------------------------------------------------------------

std::shared_ptr<SB::Texture> DenseVoxelActionMenuState::GetProjectThumbnail(bool second) const
{
    // The default picture is fetched first, so each early return below has something to show.
    std::shared_ptr<SB::Texture> picture = TextureManager::GetInstance().GetTexture(kDefaultThumbnail, 0);
    Core* core = GetCore();
    IVolumeLibrary* library = core ? core->GetVolumeLibrary() : nullptr;
    const BaseProject* project = !core ? nullptr : second ? core->GetAttachedProject() : core->GetProject();
    if (!library || !project)
        return picture;
    const IVolumeLibrary::LibraryEntry entry = library->GetEntry(project->GetProjectName());
    if (entry.thumbnail.empty())
        return picture;
    // The library keeps the thumbnail as base64 text: it is decoded to bytes, then to RGBA pixels.
    // The size and the pixels are checked before the upload reads from the buffer.
    const WindowIcon::Pixels pixels = WindowIcon::Decode(base64_decode(entry.thumbnail));
    if (pixels.rgba.empty() || pixels.width <= 0 || pixels.height <= 0) {
        Print(LOG_WARNING, "The library thumbnail of the project \"%s\" is not a picture; the default one is shown.",
              project->GetProjectName().c_str());
        return picture;
    }
    // A new texture is created because picture still points at the default one from the texture
    // manager, and uploading into that would change it wherever else it is shown.
    picture = SB::Texture::Create();
    picture->UploadRGBA8(0, {pixels.width, pixels.height}, pixels.rgba.data(), true, true);
    picture->Unbind();
    return picture;
}

// Needs m_project for the name label. The rest follows from whether a second project is attached,
// so running it again after a change of projects brings the whole header up to date.
void DenseVoxelActionMenuState::RefreshHeader()
{
    Core* core = GetCore();
    VoxelProject* attached = core ? core->GetAttachedProject() : nullptr;
    const bool two = attached != nullptr;

    // A single project cannot be switched: its thumbnail ignores the pointer.
    if (GUIElement* first = FindElement("FirstProjectThumbnail")) {
        ShowPicture(first, GetProjectThumbnail(false));
        if (GUIActor* actor = first->GetActor())
            actor->SetEnabled(two);
        first->SetEnabled(two);
    }
    // Testing two first also protects the use of core, since two can only be true when there is a
    // core. The edited project's frame gets Accent and the other one Line, the same pair the two
    // project actions set.
    const bool attachedEdited = two && core->GetCurrentProject() == attached;
    SetElementColor("ThumbnailBackground", attachedEdited ? "Line" : "Accent");
    SetElementColor("SecondThumbnailBackground", attachedEdited ? "Accent" : "Line");

    GUIElement* name = FindElement("ProjectNameLabel");
    // The name starts at a different left anchor when the second thumbnail is there to share the
    // row.
    if (name)
        name->SetLayoutAnchor(kAnchorLeft, kUnitRel, two ? kNameLeftTwoProjects : kNameLeftOneProject);
    if (GUIElement* frame = FindElement("SecondThumbnailBackground")) {
        frame->SetVisible(two);
        frame->SetEnabled(two);
    }
    // The second thumbnail is looked up and decoded only when there is a project to show in it.
    if (two)
        ShowPicture(FindElement("SecondProjectThumbnail"), GetProjectThumbnail(true));
    SetHeaderLabelText(name, m_project->GetProjectName(), kLabelStyle);

    const bool tabletShown = core && core->GetTablet() && core->GetTablet()->IsShown();
    // The text style depends on whether the virtual display is in use and is shared by both tablet
    // labels.
    const int style =
        TextEngine::GetInstance().GetStyleId(core && core->ShouldUseVirtualDisplay() ? "Regular" : "Small");
    // The two labels are opposites: with the tablet shown, the off text is dim and the on text
    // lit, and the other way round when it is hidden.
    SetHeaderLabelText(FindElement("TabletOffText"), tabletShown ? kTabletOffDim : kTabletOffLit, style);
    SetHeaderLabelText(FindElement("TabletOnText"), tabletShown ? kTabletOnLit : kTabletOnDim, style);
    SetCheckBox("TabletIconBorder", tabletShown);
}

// --- Saving and project choice ---------------------------------------------------------

void DenseVoxelActionMenuState::FillProjectActions()
{
    AddAction("volaction_save", [this](const GUIAction&) { OnSave(); });
    AddAction("first_project_settings", [this](const GUIAction& action) { OnFirstProjectSettings(action); });
    AddAction("second_project_settings", [this](const GUIAction& action) { OnSecondProjectSettings(action); });
}

void DenseVoxelActionMenuState::OnSave()
{
    // This replaces the Accent colour that OnOptionCheckBox gives the icon when an option is
    // clicked.
    SetElementColor("Save icon", "AccentDark");
    if (!m_project)
        return;
    m_project->SaveShaderSettings();
    m_project->SaveCutPlanes();
    m_project->SaveCutPlanesColorList();
    // The axis index is saved only while the annotations are the data source.
    if (m_project->GetCurrentMultivariateDataSource() == MVD::DataSource::Annotation)
        m_project->SaveAnnotationMVDAxisIndex();
}

// Choosing the main project means something only beside an attached one, so nothing happens unless
// both exist and the main one is a voxel project.
void DenseVoxelActionMenuState::OnFirstProjectSettings(const GUIAction& action)
{
    Core* core = GetCore();
    VoxelProject* main = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    VoxelProject* attached = core ? core->GetAttachedProject() : nullptr;
    if (!main || !attached)
        return;
    // Dilation is switched off on both projects before the selection changes, whichever of them
    // was being edited.
    main->DilateMasks(false);
    attached->DilateMasks(false);
    core->SelectMainProject();
    // The frames are recoloured here directly, so the choice shows without waiting for
    // RefreshHeader.
    SetElementColor("ThumbnailBackground", "Accent");
    SetElementColor("SecondThumbnailBackground", "Line");
    // This menu, the wrist menu and the tool menus re-bind themselves.
    SendToWrist("wrist_selection_action", action.argument, false, 0.0f);
}

void DenseVoxelActionMenuState::OnSecondProjectSettings(const GUIAction& action)
{
    // Unlike the choice of the main project, masks being dilated go on.
    Core* core = GetCore();
    // If the attached project cannot be selected, the frames keep their colours and the wrist menu
    // is not told, so the header goes on showing the project that is still edited.
    if (!core || !core->SelectAttachedProject())
        return;
    SetElementColor("SecondThumbnailBackground", "Accent");
    SetElementColor("ThumbnailBackground", "Line");
    SendToWrist("wrist_selection_action", action.argument, false, 0.0f);
}
