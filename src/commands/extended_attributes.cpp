#include "src/commands/extended_attributes.hpp"

#include <sys/types.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace telva {
namespace {

// Asks `call` for its answer's size, then for the answer; again when it grew in between.
template <class Call>
std::expected<std::string, int> sized_answer(Call call) {
    std::string buffer;
    while (true) {
        ssize_t size = call(nullptr, 0);
        if (size < 0) return std::unexpected(errno);
        buffer.resize(static_cast<std::size_t>(size));
        size = call(buffer.data(), buffer.size());
        if (size >= 0) {
            buffer.resize(static_cast<std::size_t>(size));
            return buffer;
        }
        if (errno != ERANGE) return std::unexpected(errno);
    }
}

// The names of a file's extended attributes; none where the file system keeps none.
std::expected<std::vector<std::string>, int> attribute_names(int fd) {
    auto list = sized_answer([fd](char* data, std::size_t size) { return flistxattr(fd, data, size); });
    if (!list) {
        if (list.error() == ENOTSUP) return std::vector<std::string>{};
        return std::unexpected(list.error());
    }
    std::vector<std::string> names;
    for (std::string_view rest = *list; !rest.empty();) {
        const std::size_t end = rest.find('\0');
        names.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return names;
}

}  // namespace

std::expected<void, int> copy_extended_attributes(int from, int to) {
    auto wanted = attribute_names(from);
    if (!wanted) return std::unexpected(wanted.error());
    auto present = attribute_names(to);
    if (!present) return std::unexpected(present.error());
    // What the new file got on its own (a folder's default ACL, say) but the old one lacks.
    for (const auto& name : *present)
        if (std::find(wanted->begin(), wanted->end(), name) == wanted->end() && fremovexattr(to, name.c_str()) != 0)
            return std::unexpected(errno);
    const auto value_of = [](int fd, const std::string& name) {
        return sized_answer(
            [fd, &name](char* data, std::size_t size) { return fgetxattr(fd, name.c_str(), data, size); });
    };
    for (const auto& name : *wanted) {
        auto value = value_of(from, name);
        if (!value) return std::unexpected(value.error());
        // One the new file already has as wanted (a security label given at its creation, say)
        // is left alone: setting it may need a privilege that the saver lacks.
        if (std::find(present->begin(), present->end(), name) != present->end())
            if (auto own = value_of(to, name); own && *own == *value) continue;
        if (fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) return std::unexpected(errno);
    }
    return {};
}

}  // namespace telva
