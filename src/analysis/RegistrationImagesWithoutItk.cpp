// Built in place of the ITK images where ITK is not installed: every series
// is refused with a message that says why.
#include "RegistrationImages.h"

#include <stdexcept>

namespace {

class UnavailableImages : public RegistrationImages {
public:
    size_t Count() const override { return 0; }
    void AddSeries(const std::vector<std::string>&) override
    {
        throw std::runtime_error("image registration needs ITK, which this build was made without");
    }
    void WriteFixed(const std::string&) override {}
    void WriteRegistered(size_t, const std::string&) override {}
};

} // namespace

std::unique_ptr<RegistrationImages> RegistrationImages::Create()
{
    return std::make_unique<UnavailableImages>();
}
