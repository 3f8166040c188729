#pragma once
// The shell's side of the script bridge: decoding a page's message into a call.
//
// A message is one text: a header line, a line feed, then the arguments as JSON text. The
// header is a JSON object {"key": <invocation key>, "cmd": <command key>}; the page-side
// script writes it with JSON.stringify, which never emits a raw line feed. A raw byte body
// travels beside the text and replaces the arguments. Only the small header is parsed on the
// main thread; the arguments stay text until the command takes them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc/command.hpp"

namespace platform {

struct Envelope {
    std::string cmd;
    Payload payload;
};

enum class EnvelopeFault {
    Unauthenticated,  // no header or not the run's key: dropped without an answer
    Malformed,        // the right key but no command key: rejected
};

std::expected<Envelope, EnvelopeFault> decode_envelope(std::string_view invocation_key, std::string message,
                                                       std::optional<std::vector<std::uint8_t>> bytes);

// A fresh random invocation key for this run (hex text).
std::string make_invocation_key();

}  // namespace platform
