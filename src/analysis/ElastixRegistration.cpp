#include "ElastixRegistration.h"

#include "RegistrationImages.h"

#include "foundation/Log.h"
#include "foundation/TaskManager.h"

#include <condition_variable>
#include <exception>
#include <mutex>

// Shared by the object and its work, so that neither outlives what it uses.
struct ElastixRegistration::State {
    std::unique_ptr<RegistrationImages> images; // read by the work only while m_running
    std::mutex mutex;
    std::condition_variable idle;
    float progress = 0.0f; // guarded by mutex
    bool running = false;  // guarded by mutex
};


ElastixRegistration::ElastixRegistration() : ElastixRegistration(RegistrationImages::Create()) {}

ElastixRegistration::ElastixRegistration(std::unique_ptr<RegistrationImages> images)
    : m_state(std::make_shared<State>())
{
    m_state->images = std::move(images);
}

ElastixRegistration::~ElastixRegistration()
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->idle.wait(lock, [this] { return !m_state->running; });
}

bool ElastixRegistration::AddImageSeries(const std::vector<std::string>& files)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->running) {
            VXLOG_ERROR("Cannot add an image series while the registration runs.");
            return false;
        }
    }
    RegistrationImages& images = *m_state->images;
    if (images.Count() >= kMaxImages) {
        VXLOG_ERROR("Cannot register more than four images.");
        return false;
    }
    try {
        images.AddSeries(files);
    } catch (const std::exception& e) {
        VXLOG_ERROR("Cannot read the image series %s: %s", files.empty() ? "(no files)" : files.front().c_str(),
                    e.what());
        return false;
    }
    return true;
}

bool ElastixRegistration::WriteRegisteredFiles(const std::vector<std::string>& targets)
{
    std::shared_ptr<State> state = m_state;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->running) {
            VXLOG_ERROR("Cannot start a registration while one runs.");
            return false;
        }
        if (targets.size() != state->images->Count()) {
            VXLOG_ERROR("Number of target paths given for registration must match number of images for "
                        "registration.");
            return false;
        }
        state->progress = 0.0f;
        state->running = true;
    }

    // The guard ends the run when the task goes, whether it ran or was
    // dropped unrun.
    std::shared_ptr<State> guard(state.get(), [state](State*) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->progress = 1.0f;
            state->running = false;
        }
        state->idle.notify_all();
    });
    TaskManager::GetInstance().AddTask([guard, targets](std::function<void()>&) {
        State& s = *guard;
        const size_t count = s.images->Count();
        auto add = [&s](float step) {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.progress += step;
        };
        for (size_t i = 1; i < count; ++i) {
            if (i == 1) {
                try {
                    s.images->WriteFixed(targets[0]);
                } catch (const std::exception& e) {
                    Print(LOG_ERROR, "Cannot write the fixed image to %s: %s", targets[0].c_str(), e.what());
                }
                add(0.1f);
            }
            try {
                s.images->WriteRegistered(i, targets[i]);
            } catch (const std::exception& e) {
                Print(LOG_ERROR, "Cannot register image %zu into %s: %s", i, targets[i].c_str(), e.what());
            }
            // The last image's share comes with the end of the run (the
            // guard, under the same lock that ends it): a host that reads 1
            // may start the next run at once.
            if (i + 1 < count)
                add(0.9f / static_cast<float>(count - 1));
        }
    });
    return true;
}

float ElastixRegistration::GetProgress()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->progress;
}
