#pragma once
// The shell's side of the script bridge: decoding a page's message into a call.
//
// A message is one text, or a head and a body apart when the body is large, so that the command
// key can be judged before such a body is read at all:
//
//   <invocation key><origin>\n<body kind><key form><key length>:<command key>[<body>]
//
//   invocation key  the run's key, as many characters as make_invocation_key gives
//   origin          `location.protocol + "//" + location.host` of the calling document, never
//                   a line feed
//   body kind       "j": the body is the arguments' JSON text (an empty text when the arguments
//                   could not be written as JSON: the command finds no keys in it);
//                   "b": the body is a raw byte body, one code point 0 to 255 per byte
//   key form        "w": the command key is the page's text exactly; "u": the page's text held
//                   unpaired surrogates, each sent as U+FFFD, and no key of that form is granted
//   key length      the command key's length in UTF-16 code units, in decimal
//   command key     any characters, a NUL and a line feed included
//   body            follows the key in the same text, or is the message's second part

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ipc/command.hpp"

namespace platform {

enum class BodyKind { Json, Bytes };

struct EnvelopeHead {
    std::string_view origin;
    BodyKind body = BodyKind::Json;
    bool key_well_formed = true;
    std::string_view cmd;
    std::string_view rest;  // what follows the key in the same text: the body of a one-text message
};

enum class EnvelopeFault {
    Unauthenticated,  // not the run's key: dropped without an answer
    Malformed,        // the right key but not a head our script writes: rejected
};

// The views point into `head`.
std::expected<EnvelopeHead, EnvelopeFault> decode_head(std::string_view invocation_key, std::string_view head);

// The body of a call that passed the check, as its payload; none for a byte text that holds
// anything but code points 0 to 255.
std::optional<Payload> decode_body(BodyKind kind, std::string body);

// A fresh random invocation key for this run (hex text).
std::string make_invocation_key();

}  // namespace platform
