#pragma once

#include <cstddef>
#include <string>

namespace platform {

// `bytes` random bytes from the kernel's generator, as lower-case hex text.
std::string random_hex(std::size_t bytes);

}  // namespace platform
