/*
 * Fills a buffer from getrandom and writes each byte as two hex digits, high nibble first, so the
 * text is twice `bytes` long.
 */
#include "platform/base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace platform {

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::size_t filled = 0;
    while (filled < raw.size()) {
        // Short reads and failed calls both retry until every byte is filled.
        ssize_t n = getrandom(raw.data() + filled, raw.size() - filled, 0);
        if (n > 0) filled += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char c : raw) {
        // Example: byte 0xa7 gives 'a', then '7'.
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace platform
