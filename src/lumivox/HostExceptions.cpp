/*
 * Rethrows the exception being handled to recover its type, then picks the message; with none
 * being handled, the bare throw ends in std::terminate.
 */
#include "lumivox/HostExceptions.h"

#include "volumesources/ConversionTasks.h"

#include <exception>

namespace Lumivox {

std::string DescribeCurrentException()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return ConversionTasks::DescribeException(e);
    } catch (...) {
        return "the engine raised an unknown error";
    }
}

} // namespace Lumivox
