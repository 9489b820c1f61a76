#include "python/PythonAssertions.h"

#include "foundation/MessageBox.h"

namespace PythonAssertions {
namespace {

thread_local std::string t_failed;

// The caption every assertion box carries.
constexpr const char kAssertionCaption[] = "VXASSERT failed at: ";

} // namespace

void Install()
{
    SB::SetMessageBoxHandler([](const SB::MessageBoxRequest& request) {
        if (request.caption.rfind(kAssertionCaption, 0) != 0)
            return SB::HeadlessMessageBoxAnswer(request.style);
        if (t_failed.empty()) {
            // The message, then the expression "... - is false", then where.
            t_failed = request.text;
            while (!t_failed.empty() && t_failed.back() == '\n')
                t_failed.pop_back();
            t_failed += " (" + request.caption.substr(sizeof(kAssertionCaption) - 1) + ")";
        }
        return int(SB::MB_RESULT_CANCEL); // continue
    });
}

std::string Take()
{
    std::string message;
    message.swap(t_failed);
    return message;
}

} // namespace PythonAssertions
