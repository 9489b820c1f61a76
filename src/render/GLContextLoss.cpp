#include "render/GLContextLoss.h"

#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/TextEngine.h"
#include "render/TextureManager.h"

#include "foundation/KeptForever.h"

#include <mutex>
#include <utility>
#include <vector>

namespace SB {

namespace {

struct Handlers {
    std::mutex mutex;
    std::vector<std::function<void()>> list; // guarded by mutex
};

// Left to the process: static objects of higher layers may still register
// while others are being destroyed.
Handlers& GetHandlers()
{
    static Handlers* handlers = SB::KeptForever(new Handlers());
    return *handlers;
}

} // namespace

void AddContextLostHandler(std::function<void()> handler)
{
    Handlers& handlers = GetHandlers();
    std::lock_guard<std::mutex> lock(handlers.mutex);
    handlers.list.push_back(std::move(handler));
}

void NotifyContextLost()
{
    // Higher layers first: what they let go of may still refer to the
    // framework's caches.
    std::vector<std::function<void()>> list;
    {
        Handlers& handlers = GetHandlers();
        std::lock_guard<std::mutex> lock(handlers.mutex);
        list = handlers.list;
    }
    for (const std::function<void()>& handler : list)
        handler();
    TextEngine& text = TextEngine::GetInstance();
    text.Free();
    text.SetShader(nullptr);
    TextureManager::GetInstance().Clear();
    ShaderManager::GetInstance().Clear();
    // The next context may hand out the same program names: a stale record
    // would skip the glUseProgram of its first draw.
    SetCurrentProgram(-1);
}

} // namespace SB
