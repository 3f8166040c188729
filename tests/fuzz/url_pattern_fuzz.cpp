// Feeds arbitrary bytes to the URL parser and the URL pattern compiler, and matches the two when
// both accept their input. An input with a newline is split there into pattern and address, so
// that pairs of unrelated texts are tried too; otherwise both get the whole input.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/acl/label_pattern.hpp"
#include "platform/url/pattern/url_pattern.hpp"
#include "platform/url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view pattern_text = newline == std::string_view::npos ? input : input.substr(0, newline);
    const std::string_view address = newline == std::string_view::npos ? input : input.substr(newline + 1);

    const auto pattern = platform::UrlPattern::parse(pattern_text);
    const auto url = platform::parse_url(address);
    if (url) {
        // A serialised address must parse again to the same address.
        const auto again = platform::parse_url(url->href());
        if (!again || again->href() != url->href()) __builtin_trap();
    }
    if (pattern && url) {
        const bool by_record = pattern->matches(*url);
        if (pattern->matches(address) != by_record) __builtin_trap();
    }
    if (const auto label = platform::LabelPattern::parse(pattern_text)) (void)label->matches(address);
    return 0;
}
