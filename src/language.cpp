#include "src/language.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/base/utf8.hpp"
#include "src/app_menu.hpp"

namespace telva {
namespace {

// The whole file, or nothing when it is missing, unreadable or not a regular file.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char buffer[8192];
        while (true) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                close(fd);
                return bytes;
            } else if (errno != EINTR) {
                break;
            }
        }
    }
    close(fd);
    return std::nullopt;
}

}  // namespace

bool text_is_japanese(std::string_view bytes) {
    if (!platform::utf8::is_valid(bytes)) return false;
    // The reader would skip a byte-order mark; here it counts as text before the value.
    if (bytes.starts_with("\xEF\xBB\xBF")) return false;
    // Strict RFC 8259: no comments; only blank, tab, line feed and carriage return around the
    // single value. A repeated key keeps its last occurrence.
    auto value = nlohmann::json::parse(bytes, nullptr, false, false);
    if (value.is_discarded() || !value.is_object()) return false;
    auto locale = value.find("locale");
    return locale != value.end() && locale->is_string() && locale->get_ref<const std::string&>() == "ja";
}

bool read_is_japanese(const std::filesystem::path& language_file) {
    auto bytes = read_whole_file(language_file);
    return bytes && text_is_japanese(*bytes);
}

void watch_language_file(LanguageWatchState state, std::chrono::nanoseconds pause) {
    while (state.running->load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(pause);
        bool is_japanese = read_is_japanese(state.language_file);
        if (is_japanese == state.is_japanese) continue;
        // Recorded before the post, and kept when the post fails: the change is not sent again.
        state.is_japanese = is_japanese;
        MenuLanguageUpdate update{state.app, is_japanese};
        (void)state.app.post_to_main_thread(
            [update = std::move(update)]() mutable { apply_menu_language(std::move(update)); });
    }
}

void apply_menu_language(MenuLanguageUpdate update) { (void)build_app_menu(update.app, update.is_japanese); }

}  // namespace telva
