#include "platform/base/utf8.hpp"

namespace platform::utf8 {
namespace {

struct Sequence {
    std::size_t length;  // bytes taken: the whole sequence, or its maximal ill-formed subpart
    bool valid;
};

// The well-formed sequence at `i` after the Unicode standard's table of byte ranges, or the
// longest prefix of one that the bytes there begin.
Sequence sequence_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const LeadByte lead = lead_byte(byte(i));
    if (lead.continuations == 0) return {1, true};
    if (lead.continuations < 0) return {1, false};
    const std::size_t length = static_cast<std::size_t>(lead.continuations) + 1;
    const unsigned char low = lead.low, high = lead.high;
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) return {k, false};
        const unsigned char next = byte(i + k);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (next < lo || next > hi) return {k, false};
    }
    return {length, true};
}

}  // namespace

bool is_valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        Sequence sequence = sequence_at(text, i);
        if (!sequence.valid) return false;
        i += sequence.length;
    }
    return true;
}

std::string lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        Sequence sequence = sequence_at(text, i);
        if (sequence.valid) {
            out.append(text.substr(i, sequence.length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += sequence.length;
    }
    return out;
}

std::string path_to_text(const std::filesystem::path& path) { return lossy(path.native()); }

}  // namespace platform::utf8
