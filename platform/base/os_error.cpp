#include "platform/base/os_error.hpp"

#include <cstring>

namespace platform {

std::string os_error_display(int error_number) {
    char buffer[256];
    // The GNU variant answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace platform
