// Inside the platform layer: the one retry rule for system calls that a signal can interrupt.
// Not for use outside src/platform.
#pragma once

#include <cerrno>

namespace platform {

// Runs call() again as long as it fails with EINTR (a signal arrived before it could do
// anything); returns its first other result, errno telling why when that is a failure.
template <typename Call>
auto RetryOnInterrupt(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) result = call();
    return result;
}

}  // namespace platform
