#pragma once
// The origin of the application's own pages: a scheme of the program's choosing at a fixed
// host chosen by the program (for instance "app://127.0.0.1"). Pages there count as local to the command authority and
// are served from the embedded assets.

#include <string>

namespace platform {

struct AppOrigin {
    std::string scheme;
    std::string host;

    // "<scheme>://<host>"
    std::string text() const { return scheme + "://" + host; }
};

}  // namespace platform
