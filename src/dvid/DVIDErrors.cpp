/*
 * Words the message from status and text; the number stays readable separately.
 */
#include "dvid/DVIDErrors.h"

namespace libdvid {

DVIDException::DVIDException(const std::string& text, int status)
    : ErrMsg("DVID Error (" + std::to_string(status) + "): " + text), m_status(status)
{
}

} // namespace libdvid
