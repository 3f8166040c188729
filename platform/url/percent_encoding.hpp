#pragma once
// The percent-encode sets of the URL standard and the encoding and decoding over UTF-8 bytes.

#include <string>
#include <string_view>

namespace platform::url_encode {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(unsigned char byte, EncodeSet set);
// Appends `input` with every byte of `set` written as "%XX" (upper-case hex digits).
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set);
std::string percent_encoded(std::string_view input, EncodeSet set);
// Replaces each "%XX" with the byte it names; a "%" without two hex digits stays as it is.
std::string percent_decoded(std::string_view input);

}  // namespace platform::url_encode
