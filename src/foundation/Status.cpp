/*
 * Maps each status code to fixed text, which the Status constructor also uses as the message of an
 * error given none.
 */
#include "foundation/Status.h"

namespace SB {

const char* Status::CodeName(Code code)
{
    switch (code) {
    case Code::Ok: return "ok";
    case Code::NotFound: return "not found";
    case Code::Unreadable: return "unreadable";
    case Code::Unsupported: return "unsupported";
    case Code::Invalid: return "invalid";
    case Code::Usage: return "usage";
    case Code::TooLarge: return "too large";
    case Code::Cancelled: return "cancelled";
    case Code::Failed: return "failed";
    }
    // Reached only by a value outside the enumerators.
    return "failed";
}

} // namespace SB
