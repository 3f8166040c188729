// Feeds arbitrary messages to the bridge's envelope decoding and, when one decodes, through the
// check of the compiled-in capability set. A message must never crash the shell and never reach
// a command without passing the check.

#include <cstddef>
#include <cstdint>
#include <string>

#include "context/capability_set.hpp"
#include "context/create_app_context.hpp"
#include "context/permission_manifests.hpp"
#include "platform/ipc/envelope.hpp"

namespace {
const std::string KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

const platform::CommandAuthority& authority() {
    static const platform::CommandAuthority instance(telva::build_permission_manifests(),
                                                     *telva::build_capability_set(), telva::make_app_origin());
    return instance;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    // Half the inputs carry the right key, so the decoder's later steps are reached too.
    if (size > 0 && (data[0] & 1)) input = KEY + input;
    (void)platform::decode_body_head(KEY, input);
    auto head = platform::decode_head(KEY, input);
    if (!head) return 0;
    platform::CallOrigin origin{"main", "main", "http://127.0.0.1:8892/"};
    auto grants = authority().check_command_call(head->cmd, origin);
    if (grants && grants->empty()) __builtin_trap();  // allowed without a grant
    (void)platform::decode_body(head->body, input);
    return 0;
}
