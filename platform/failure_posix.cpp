/*
 * Turns the errno of the failed call into a thrown Failure.
 */
#include <cerrno>
#include <cstring>

#include "platform/failure.h"

namespace platform {

void ThrowSystemFailure(const std::string& place) { throw Failure(std::strerror(errno), place); }

}  // namespace platform
