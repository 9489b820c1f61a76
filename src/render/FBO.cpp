/*
 * Makes framebuffers whose attachments are textures, and rebuilds them in place. In FBO the
 * initialising calls store size and options, then specify the colour storage, the depth storage if
 * wanted, and last attach both and check completeness; resizing, recreating and uploading run the
 * same path from the stored values. Since that path changes the framebuffer bindings, the calls
 * that promise to keep them wrap it in SavedTargets. The name in m_name also tells the state:
 * kNotCreated before the first one is generated, positive while one is held, 0 after deletion.
 * FloatFBO shares the name and size of its base but manages a raw texture name of its own.
 */
#include "render/FBO.h"

#include "render/GL.h"
#include "render/Texture.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace SB {

namespace {

// The caller's framebuffer bindings and viewport, saved around operations that
// rebind while they rebuild a framebuffer.
class SavedTargets {
public:
    // Draw and read bindings are saved apart because they can differ, as they do around a blit,
    // while binding to GL_FRAMEBUFFER overwrites both.
    SavedTargets()
    {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_read);
        glGetIntegerv(GL_VIEWPORT, m_viewport);
    }

    // A binding that named a framebuffer since replaced by `newName` follows
    // the replacement; binding the deleted name would fail.
    void Restore(int32_t oldName, int32_t newName) const
    {
        // With oldName 5 and newName 8, a saved 5 is bound as 8, while a saved 3 or 0 stays as it
        // was. The test for oldName > 0 keeps the default framebuffer, 0, from ever being
        // redirected.
        const auto follow = [&](GLint name) { return (oldName > 0 && name == oldName) ? newName : name; };
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(follow(m_draw)));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(follow(m_read)));
        glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    }

private:
    GLint m_draw = 0;
    GLint m_read = 0;
    GLint m_viewport[4] = {0, 0, 0, 0};
};

const char* StatusText(GLenum status)
{
    switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: return "INCOMPLETE_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: return "MISSING_ATTACHMENT";
    case GL_FRAMEBUFFER_UNSUPPORTED: return "UNSUPPORTED";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE: return "INCOMPLETE_MULTISAMPLE";
    default: return "UKNOWN";
    }
}

// Sample count of multisampled framebuffers: 16, or the most the driver allows
// for colour and depth textures alike when that is lower (software renderers
// often stop at 4). Every attachment must use the same count.
GLsizei MultisampleCount()
{
    constexpr GLint kWanted = 16;
    GLint maxSamples = 0, maxColor = 0, maxDepth = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &maxColor);
    glGetIntegerv(GL_MAX_DEPTH_TEXTURE_SAMPLES, &maxDepth);
    // Limits of 8, 4 and 8 give 4 samples. The lower bound of 1 covers queries that leave their
    // value at 0.
    const GLint samples = std::max(1, std::min({kWanted, maxSamples, maxColor, maxDepth}));
    if (samples < kWanted) {
        // This runs for every multisampled texture specified, so the flag limits the warning to
        // one per process.
        static std::once_flag logged;
        std::call_once(logged, [samples] {
            Print(LOG_WARNING, "Multisampled framebuffers use %d samples, the most this OpenGL driver offers",
                  samples);
        });
    }
    return samples;
}

struct ColorFormat {
    GLenum internalFormat;
    GLenum format;
};

ColorFormat ColorFormatFor(bool alpha, bool sRGB)
{
    if (alpha)
        return {sRGB ? GLenum(GL_SRGB8_ALPHA8) : GLenum(GL_RGBA8), GL_RGBA};
    return {sRGB ? GLenum(GL_SRGB8) : GLenum(GL_RGB8), GL_RGB};
}

GLuint GenerateFramebuffer()
{
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    return name;
}

// The bound 2-D texture is read clamped to its edges with `filter`.
void SetEdgeClampedSampling(GLint filter)
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // GL's default minifying filter reads mipmaps. These textures get level 0 alone, so without
    // this line they would be incomplete and could not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
}

} // namespace

// Resetting the pointers drops only this object's share; a texture someone else still holds lives
// on.
FBO::~FBO()
{
    DeleteFramebuffer();
    m_colorTexture.reset();
    m_depthTexture.reset();
}

// The source is left with kNotCreated and a size of 0, so its destructor has no framebuffer to
// delete.
FBO::FBO(FBO&& other) noexcept
    : m_name(std::exchange(other.m_name, kNotCreated)),
      m_colorTexture(std::move(other.m_colorTexture)),
      m_depthTexture(std::move(other.m_depthTexture)),
      m_width(std::exchange(other.m_width, 0)),
      m_height(std::exchange(other.m_height, 0)),
      m_withDepth(other.m_withDepth),
      m_linear(other.m_linear),
      m_alpha(other.m_alpha),
      m_sRGB(other.m_sRGB)
{
}

// The name held so far is deleted first, or it would be lost when overwritten. Without the
// self-assignment check, that deletion would destroy the very framebuffer being assigned.
FBO& FBO::operator=(FBO&& other) noexcept
{
    if (this != &other) {
        DeleteFramebuffer();
        m_name = std::exchange(other.m_name, kNotCreated);
        m_colorTexture = std::move(other.m_colorTexture);
        m_depthTexture = std::move(other.m_depthTexture);
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
        m_withDepth = other.m_withDepth;
        m_linear = other.m_linear;
        m_alpha = other.m_alpha;
        m_sRGB = other.m_sRGB;
    }
    return *this;
}

// The delete call needs loaded GL functions; the name is forgotten even when they are not there. A
// name that was never made stays kNotCreated rather than becoming 0.
void FBO::DeleteFramebuffer()
{
    // A generated name is reserved even before its first bind (when
    // glIsFramebuffer still says no), so any name we hold is deleted.
    if (m_name > 0 && GLFunctionsLoaded()) {
        const GLuint name = static_cast<GLuint>(m_name);
        glDeleteFramebuffers(1, &name);
    }
    if (m_name != kNotCreated)
        m_name = 0;
}

// The new name starts without attachments, so the textures must be attached again before it can be
// drawn to.
void FBO::ReplaceFramebufferName()
{
    DeleteFramebuffer();
    m_name = static_cast<int32_t>(GenerateFramebuffer());
}

// The values stored here are the ones Recreate and Resize work from later. The caller's bindings
// are not kept: after success the default framebuffer is bound.
int FBO::Init(int width, int height, bool withDepth, bool linear, bool alpha, bool sRGB)
{
    m_width = width;
    m_height = height;
    m_withDepth = withDepth;
    m_linear = linear;
    m_alpha = alpha;
    m_sRGB = sRGB;
    return InitStorage(false);
}

int FBO::InitMultisample(int width, int height, bool withDepth, bool linear, bool alpha, bool sRGB)
{
    m_width = width;
    m_height = height;
    m_withDepth = withDepth;
    m_linear = linear;
    m_alpha = alpha;
    m_sRGB = sRGB;
    return InitStorage(true);
}

int FBO::InitInParts(int part, int width, int height, bool withDepth, bool linear, bool alpha, bool sRGB,
                     bool multisample)
{
    // Later parts work from the values stored here; of their own arguments they use only the part
    // number and `multisample`.
    if (part == 0) {
        m_width = width;
        m_height = height;
        m_withDepth = withDepth;
        m_linear = linear;
        m_alpha = alpha;
        m_sRGB = sRGB;
    }
    // The parts leave no texture bound; the framebuffer bindings are put
    // back here, a failed check's included.
    const SavedTargets saved;
    // With depth, parts 0, 1 and 2 return 1, 1 and 0 when all goes well. Without depth, part 1
    // falls through to the attaching, so parts 0 and 1 return 1 and 0.
    int result = 1;
    if (part == 0)
        MakeColourStorage(multisample);
    else if (part == 1 && m_withDepth)
        MakeDepthStorage(multisample);
    else
        result = AttachStorage(multisample);
    // No name is replaced here, so old and new are the same and the saved bindings go back
    // unchanged.
    saved.Restore(m_name, m_name);
    return result;
}

// Storage comes before attaching because the completeness check looks at the size and format of
// the attached images.
int FBO::InitStorage(bool multisample)
{
    MakeColourStorage(multisample);
    if (m_withDepth)
        MakeDepthStorage(multisample);
    return AttachStorage(multisample);
}

void FBO::MakeColourStorage(bool multisample)
{
    // An existing name and texture object are kept and only the storage is specified again, so
    // whoever holds the texture from GetTexture sees the new storage after a resize.
    if (m_name == kNotCreated)
        m_name = static_cast<int32_t>(GenerateFramebuffer());
    if (!m_colorTexture)
        m_colorTexture = Texture::Create();
    const ColorFormat color = ColorFormatFor(m_alpha, m_sRGB);
    // The multisampled variant attaches nothing but its own two textures: a
    // depth-stencil renderbuffer would either sit unused or, attached while
    // another framebuffer is bound, end up in the wrong place.
    if (multisample) {
        m_colorTexture->BindMultisample(0);
        // GL_TRUE asks for fixed sample locations. Colour and depth must agree on this as well as
        // on the sample count, or the framebuffer is incomplete.
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, MultisampleCount(), color.internalFormat, m_width,
                                m_height, GL_TRUE);
        m_colorTexture->UnbindMultisample();
        // Multisample textures have no filter or wrap state, and setting it on their target is a
        // GL error, so the sampling setup below is skipped.
        return;
    }
    const GLint filter = m_linear ? GL_LINEAR : GL_NEAREST;
    m_colorTexture->Bind(0);
    // The null pointer allocates storage with undefined contents; something must be drawn, cleared
    // or uploaded before it is read.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(color.internalFormat), m_width, m_height, 0, color.format,
                 GL_UNSIGNED_BYTE, nullptr);
    SetEdgeClampedSampling(filter);
    m_colorTexture->Unbind();
}

// Follows MakeColourStorage step by step, so size and sample count match the colour texture. The
// filter is nearest whatever m_linear says, so depths of neighbouring texels are not blended.
void FBO::MakeDepthStorage(bool multisample)
{
    if (!m_depthTexture)
        m_depthTexture = Texture::Create();
    if (multisample) {
        m_depthTexture->BindMultisample(0);
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, MultisampleCount(), GL_DEPTH_COMPONENT, m_width, m_height,
                                GL_TRUE);
        m_depthTexture->UnbindMultisample();
        return;
    }
    m_depthTexture->Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, m_width, m_height, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                 nullptr);
    SetEdgeClampedSampling(GL_NEAREST);
    m_depthTexture->Unbind();
}

int FBO::AttachStorage(bool multisample)
{
    if (m_name == kNotCreated)
        m_name = static_cast<int32_t>(GenerateFramebuffer());
    const GLenum target = multisample ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_name));
    // A texture id of 0 detaches whatever was attached at this point.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, m_colorTexture ? m_colorTexture->GetId() : 0,
                           0);
    if (m_withDepth)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, target,
                               m_depthTexture ? m_depthTexture->GetId() : 0, 0);

    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) {
        // Success leaves the default framebuffer bound, not the caller's; callers that must keep
        // the bindings save them before coming here.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return 0;
    }
    Print(LOG_ERROR, "%s", StatusText(status));
    VXLOG_LOCATION();
    return -1;
}

void FBO::Recreate(bool multisample)
{
    // glFinish returns once all earlier commands are complete, so drawing that uses the old
    // framebuffer is done before its name is deleted.
    glFlush();
    glFinish();
    const SavedTargets saved;
    // Taken before the name is replaced, so that Restore can recognise a saved binding to the old
    // framebuffer.
    const int32_t oldName = m_name;
    ReplaceFramebufferName();
    // Fresh texture objects, unlike in ResizeStorage: a holder of the earlier texture keeps the
    // old picture.
    m_colorTexture = Texture::Create();
    m_depthTexture = m_withDepth ? Texture::Create() : nullptr;
    InitStorage(multisample);
    saved.Restore(oldName, m_name);
}

void FBO::Resize(int width, int height)
{
    ResizeStorage(width, height, false);
}

void FBO::ResizeMultisample(int width, int height)
{
    ResizeStorage(width, height, true);
}

// Framebuffer name and texture objects survive; their storage is specified again and the old
// contents are lost. `multisample` is not remembered between calls, so it has to match the way the
// framebuffer was made.
void FBO::ResizeStorage(int width, int height, bool multisample)
{
    if (width == m_width && height == m_height)
        return;
    glFlush();
    glFinish();
    const SavedTargets saved;
    m_width = width;
    m_height = height;
    InitStorage(multisample);
    saved.Restore(m_name, m_name);
}

void FBO::UploadColor(int width, int height, const uint8_t* pixels, bool alpha)
{
    if (width <= 0 || height <= 0 || !pixels)
        return;
    // Two uploads of 256 x 64 with alpha make the storage once: the first finds no name, the
    // second passes every test and only copies pixels. Storage that Init made without sRGB or with
    // depth does not fit and is made again.
    if (m_name == kNotCreated || width != m_width || height != m_height || alpha != m_alpha || !m_sRGB ||
        m_withDepth) {
        const SavedTargets saved;
        m_width = width;
        m_height = height;
        m_withDepth = false;
        m_linear = true;
        m_alpha = alpha;
        m_sRGB = true;
        InitStorage(false);
        saved.Restore(m_name, m_name);
    }
    m_colorTexture->Bind(0);
    // The bytes go into sRGB storage unconverted, so they must be sRGB-encoded already; GL turns
    // them linear when a shader samples them.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, alpha ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, pixels);
    m_colorTexture->Unbind();
}

void FBO::Bind()
{
    VXASSERT(m_name != kNotCreated, "FBO::Bind: the framebuffer was never initialised");
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_name));
}

void FBO::BindWithViewport()
{
    Bind();
    int width = 0, height = 0;
    GetSize(width, height);
    glViewport(0, 0, width, height);
}

// Leaves the draw binding alone, so that together with BindForDrawing on another framebuffer it
// sets up a blit.
void FBO::BindForReading()
{
    VXASSERT(m_name != kNotCreated, "FBO::BindForReading: the framebuffer was never initialised");
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(m_name));
}

void FBO::BindForDrawing()
{
    VXASSERT(m_name != kNotCreated, "FBO::BindForDrawing: the framebuffer was never initialised");
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(m_name));
}

void FBO::Unbind()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void FBO::BindColorTexture(int unit)
{
    VXASSERT(m_colorTexture != nullptr, "FBO::BindColorTexture: the framebuffer has no colour texture");
    // Where the assertion does not stop the program, this check avoids using a null pointer.
    if (m_colorTexture)
        m_colorTexture->Bind(unit);
}

void FBO::GetSize(int& width, int& height) const
{
    width = m_width;
    height = m_height;
}

void FBO::AttachColorTexture(std::shared_ptr<Texture> texture)
{
    if (m_name == kNotCreated)
        m_name = static_cast<int32_t>(GenerateFramebuffer());
    // Takes a share of the texture and lets go of the previous one. A null pointer is accepted and
    // detaches the colour image.
    m_colorTexture = std::move(texture);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_name));
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           m_colorTexture ? m_colorTexture->GetId() : 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// FloatFBO

FloatFBO::~FloatFBO()
{
    // Runs before the base destructor, which then finds the name already 0 and deletes nothing
    // twice.
    DeleteObjects();
}

// Moving `other` into the base takes only its FBO part, so its float texture name is still there
// to be exchanged afterwards.
FloatFBO::FloatFBO(FloatFBO&& other) noexcept
    : FBO(std::move(other)), m_floatTexture(std::exchange(other.m_floatTexture, kNoTexture))
{
}

FloatFBO& FloatFBO::operator=(FloatFBO&& other) noexcept
{
    if (this != &other) {
        // Both own objects go first; the base assignment then finds no framebuffer name left to
        // delete.
        DeleteObjects();
        FBO::operator=(std::move(other));
        m_floatTexture = std::exchange(other.m_floatTexture, kNoTexture);
    }
    return *this;
}

void FloatFBO::DeleteObjects()
{
    DeleteFramebuffer();
    if (m_floatTexture > 0 && GLFunctionsLoaded()) {
        const GLuint name = static_cast<GLuint>(m_floatTexture);
        glDeleteTextures(1, &name);
        m_floatTexture = kTextureDeleted;
    }
}

int FloatFBO::Init(int width, int height)
{
    // Unlike FBO::Init, this never reuses objects, so the framebuffer and texture names change
    // with each call.
    DeleteObjects();
    m_width = width;
    m_height = height;
    m_name = static_cast<int32_t>(GenerateFramebuffer());
    GLuint texture = 0;
    glGenTextures(1, &texture);
    m_floatTexture = static_cast<int32_t>(texture);

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, width, height, 0, GL_RED, GL_FLOAT, nullptr);
    SetEdgeClampedSampling(GL_LINEAR);

    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_name));
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // The attachment belongs to the framebuffer and survives this unbinding. Texture unit 0 stays
    // the active one.
    glBindTexture(GL_TEXTURE_2D, 0);

    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return 0;
    }
    Print(LOG_ERROR, "FAILED to init float point buffer");
    VXLOG_LOCATION();
    // The incomplete framebuffer stays bound here. The failure value is 1, where FBO::Init gives
    // -1, so test for non-zero.
    return 1;
}

void FloatFBO::Resize(int width, int height)
{
    if (width == m_width && height == m_height)
        return;
    glFlush();
    glFinish();
    const SavedTargets saved;
    // Init deletes this name and generates another; with the old one, Restore moves a caller's
    // binding over to the replacement.
    const int32_t oldName = m_name;
    Init(width, height);
    saved.Restore(oldName, m_name);
}

void FloatFBO::BindTexture(int unit)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    // Both kNoTexture and kTextureDeleted end up as 0, which unbinds the unit's 2-D texture.
    glBindTexture(GL_TEXTURE_2D, m_floatTexture > 0 ? static_cast<GLuint>(m_floatTexture) : 0);
}

} // namespace SB
