#pragma once
// The shell's side of the script bridge: decoding a page's messages and writing their answers.
//
// A call is one text, its head and, when it is small, its body:
//
//   <invocation key><origin>\n<key form><call id>:<body kind><key length>:<command key>[<body>]
//
//   invocation key  the run's key, as many characters as make_invocation_key gives
//   origin          `location.protocol + "//" + location.host` of the calling document, never
//                   a line feed
//   key form        "w": the command key is the page's text exactly; "u": the page's text held
//                   unpaired surrogates, each sent as U+FFFD, and no key of that form is granted
//   call id         the bridge script's number for the call, in decimal; the answer carries it
//   body kind       "j": the body is the arguments' JSON text (an empty text when the arguments
//                   could not be written as JSON: the command finds no keys in it);
//                   "b": the body is a raw byte body, one code point 0 to 255 per byte;
//                   "J", "B": the same, but the body is large and travels apart, only once the
//                   shell has accepted the call (below)
//   key length      the command key's length in UTF-16 code units, in decimal
//   command key     any characters, a NUL and a line feed included
//   body            follows the key for "j" and "b"; nothing follows it for "J" and "B"
//
// Every call that the shell hears is answered with one text, `<call id>:` and then
//
//   "1" and the JSON text of the value    the call resolved
//   "0" and the error text                the call was rejected
//   "2" and a token                       a call with its body apart passed the check: the
//                                         bridge script now posts the body as the message
//                                         [<invocation key>#<call id>:<token>, <body>]
//
// The shell holds an accepted call under its token for the page that made it, until the body
// comes or another page is committed; a body message is then answered like the call itself.
// So a large body crosses into the shell only for a call that it may make, and a token is good
// for one body from the page it was given to. A page has at most HeldCalls::MOST_HELD_CALLS
// calls held (platform/ipc/held_calls.hpp); past that its oldest held call is let go, and a body
// for it is rejected with INVALID_MESSAGE, as a body with a token never given is.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ipc/command.hpp"

namespace platform {

// The answer to a message with the run's key that our bridge script did not write.
inline constexpr std::string_view INVALID_MESSAGE = "invalid bridge message";

enum class BodyKind { Json, Bytes };

struct EnvelopeHead {
    std::string_view origin;
    bool key_well_formed = true;
    std::string_view call_id;
    BodyKind body = BodyKind::Json;
    bool body_apart = false;
    std::string_view cmd;
    std::string_view rest;  // what follows the key: the body of a one-text call
};

enum class EnvelopeFault {
    Unauthenticated,  // not the run's key: dropped without an answer
    Malformed,        // the right key but not a message our script writes: rejected
};

// The views point into `head`.
std::expected<EnvelopeHead, EnvelopeFault> decode_head(std::string_view invocation_key, std::string_view head);

// The first part of a body message.
struct BodyHead {
    std::string_view call_id;
    std::string_view token;
};
std::expected<BodyHead, EnvelopeFault> decode_body_head(std::string_view invocation_key, std::string_view text);

// The body of a call that passed the check, as its payload; none for a byte text that holds
// anything but code points 0 to 255.
std::optional<Payload> decode_body(BodyKind kind, std::string body);

enum class AnswerKind : char { Resolved = '1', Rejected = '0', SendBody = '2' };

// The answer text for the page's bridge script.
std::string answer_text(std::string_view call_id, AnswerKind kind, std::string_view text);

// A fresh random invocation key for this run (hex text).
std::string make_invocation_key();

// A fresh random token for a call whose body the shell waits for (hex text).
std::string make_body_token();

}  // namespace platform
