/*
 * Looks up the calling user's real uid in the user database and answers the home folder. It
 * answers nothing when the lookup fails, finds no entry or the folder is empty.
 */
#include "platform/base/user_database.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::optional<std::string> home_from_user_database() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] == '\0')
        return std::nullopt;
    return std::string(found->pw_dir);
}

}  // namespace platform
