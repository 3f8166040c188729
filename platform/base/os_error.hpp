#pragma once

#include <string>

namespace platform {

// The standard display of a system error: the system's description of the error number, a
// blank and "(os error N)", e.g. "No such file or directory (os error 2)".
std::string os_error_display(int error_number);

}  // namespace platform
