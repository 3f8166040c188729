#include "platform/base/exe_path.hpp"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <cerrno>
#include <system_error>

#include "platform/base/os_error.hpp"

namespace platform {

namespace {

constexpr std::string_view SYMLINK_PREFIX = "the executable's path contains a symbolic link: ";

std::string describe(const std::error_code& error) {
    return error.category() == std::system_category() || error.category() == std::generic_category()
               ? os_error_display(error.value())
               : error.message();
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_executable_path(const std::filesystem::path& started_as) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(started_as, error);
    if (error) return std::unexpected("cannot make the executable's path absolute: " + describe(error));

    // Walk the path as it was given, from the executable up to the root, so the first link
    // named is the one nearest the executable. The components are not normalised first:
    // "link/.." goes through the link as the system does, and is refused here as well.
    for (std::filesystem::path current = absolute;; current = current.parent_path()) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            return std::unexpected("cannot inspect the executable's path " + current.string() + ": " +
                                   os_error_display(errno));
        }
        if (S_ISLNK(info.st_mode)) return std::unexpected(std::string(SYMLINK_PREFIX) + current.string());
        if (!current.has_relative_path() || current.parent_path() == current) break;
    }

    std::filesystem::path canonical = std::filesystem::canonical(absolute, error);
    if (error)
        return std::unexpected("cannot resolve the executable's path " + absolute.string() + ": " + describe(error));
    return canonical;
}

std::expected<std::filesystem::path, std::string> current_executable_path() {
    // Determined at first use and kept: a later change of the working folder or of the file
    // system does not change the answer for the rest of the run.
    static const std::expected<std::filesystem::path, std::string> path =
        []() -> std::expected<std::filesystem::path, std::string> {
        const auto* started_as = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
        if (started_as == nullptr || *started_as == '\0') {
            return std::unexpected(std::string("the path the executable was started by is unknown"));
        }
        return resolve_executable_path(started_as);
    }();
    return path;
}

}  // namespace platform
