// Where the registration's images come from. With ITK they are made by a
// module of their own (lumivox_registration_itk), loaded on first use and
// kept: ITK's and GDCM's libraries hold unique symbols, so once loaded they
// stay for good, and loaded with the engine their symbol bindings into
// libLumivox.so would keep the engine loaded after a host's dlclose. Loaded
// on their own they bind only among themselves. Without ITK, or when the
// module cannot be loaded, every series is refused with a message that says
// why.
#include "RegistrationImages.h"

#include <stdexcept>
#include <string>

#ifdef LUMIVOX_REGISTRATION_MODULE
#include <dlfcn.h>
#include <mutex>
#endif

namespace {

class UnavailableImages : public RegistrationImages {
public:
    explicit UnavailableImages(std::string reason) : m_reason(std::move(reason)) {}
    size_t Count() const override { return 0; }
    void AddSeries(const std::vector<std::string>&) override { throw std::runtime_error(m_reason); }
    void WriteFixed(const std::string&) override {}
    void WriteRegistered(size_t, const std::string&) override {}

private:
    std::string m_reason;
};

#ifdef LUMIVOX_REGISTRATION_MODULE
using CreateFunction = RegistrationImages* (*)();

// The module's factory, or null with *error set. Loaded once per process.
CreateFunction LoadModule(std::string* error)
{
    static std::once_flag once;
    static CreateFunction create = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        void* module = dlopen(LUMIVOX_REGISTRATION_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* reason = dlerror();
            failure = std::string("cannot load ") + LUMIVOX_REGISTRATION_MODULE + ": " +
                      (reason ? reason : "unknown error");
            return;
        }
        create = reinterpret_cast<CreateFunction>(dlsym(module, "LumivoxCreateItkRegistrationImages"));
        if (!create)
            failure = std::string(LUMIVOX_REGISTRATION_MODULE) + " has no registration images";
    });
    *error = failure;
    return create;
}
#endif

} // namespace

std::unique_ptr<RegistrationImages> RegistrationImages::Create()
{
#ifdef LUMIVOX_REGISTRATION_MODULE
    std::string error;
    if (CreateFunction create = LoadModule(&error))
        return std::unique_ptr<RegistrationImages>(create());
    return std::make_unique<UnavailableImages>("image registration is unavailable: " + error);
#else
    return std::make_unique<UnavailableImages>("image registration needs ITK, which this build was made without");
#endif
}
