#include "annotations/ROIManager.h"

#include "volumerender/OctreeDriver.h"
#include "volumerender/VolumeTexture.h"

#include "render/GL.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/Raster.h"
#include "foundation/TaskManager.h"

#include <functional>
#include <string>

namespace {

OctreeDriver* DriverOf(IVolumeRenderCore* core, bool isAttached)
{
    if (!core)
        return nullptr;
    IVolumeRenderProject* project = isAttached ? core->GetAttachedProject() : core->GetProject();
    return project ? project->GetOctreeDriver() : nullptr;
}

int32_t RoundUpTo4(int32_t v)
{
    return (v + 3) & ~3;
}

} // namespace

ROIManager::ROIManager(IVolumeRenderCore* core, bool isAttached) : m_core(core), m_isAttached(isAttached) {}

void ROIManager::Update(GeometryRenderer* /*front*/, BaseProject* /*project*/)
{
    ++m_updateCount;
}

OctreeDriver* ROIManager::GetDriver() const
{
    return DriverOf(m_core, m_isAttached);
}

void ROIManager::SetRoiBB(const glm::vec3& min, const glm::vec3& max, bool /*notify*/)
{
    m_min = min;
    m_max = max;
}

void ROIManager::SetAreMenusDirty(bool menus, bool subMenus)
{
    m_menusDirty = menus || subMenus;
}

void ROIManager::SaveMaskBlock(int node, const glm::ivec3& blockSize)
{
    OctreeDriver* driver = GetDriver();
    if (!driver)
        return;
    // Offset 0 means the node has no record: there is nowhere to write.
    const uint64_t offset = driver->GetMaskBlockFileOffset(node);
    const glm::ivec3 maskSize(RoundUpTo4(blockSize.x), RoundUpTo4(blockSize.y), RoundUpTo4(blockSize.z));
    VolumeTexture texture = driver->GetMaskBlockTexture(node);
    if (offset == 0 || !texture.HasData() || texture.GetSize() != maskSize) {
        if (offset != 0)
            Print(LOG_ERROR, "Mask block %d is not resident as a whole block; it is not saved.", node);
        driver->SetMaskSaveBusy(false);
        return;
    }

    auto raster = std::make_shared<Raster>(Raster::ConstructEmpty(Raster::R16, maskSize));
    if (!raster->Valid() || raster->GetDataSize() != driver->GetMaskBlockByteSize()) {
        Print(LOG_ERROR, "Could not hold mask block %d for saving.", node);
        driver->SetMaskSaveBusy(false);
        return;
    }
    GLint packAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    // Rows of the raster are padded to 4 bytes, as in the file.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    texture.Bind(0);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, raster->GetData());
    texture.Unbind();
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);

    const std::wstring path = driver->GetMaskFilePath();
    IVolumeRenderCore* core = m_core;
    const bool isAttached = m_isAttached;
    TaskManager::GetInstance().AddTask([=](std::function<void()>& completion) {
        SB::FileHandle file =
            SB::FileSystem::OpenFile(SB::PathFromWide(path), SB::IFile::FILE_READ_UPDATE, SB::Location::WorkingDir);
        bool written = file.Valid();
        if (written) {
            file.Seek(static_cast<size_t>(offset));
            written = file.Write(reinterpret_cast<const char*>(raster->GetData()),
                                 static_cast<size_t>(raster->GetDataSize()));
            file.Flush();
        }
        if (!written)
            Print(LOG_INFO, "Failed saving mask block %d", node);
        // The driver is looked up again: the project may have been closed
        // while the block was written.
        completion = [core, isAttached]() {
            Print(LOG_INFO, "Mask raster saved.");
            if (OctreeDriver* current = DriverOf(core, isAttached))
                current->SetMaskSaveBusy(false);
        };
    });
}
