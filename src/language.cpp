#include "src/language.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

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

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > n) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t j = 2; j < len; ++j)
            if (p[i + j] < 0x80 || p[i + j] > 0xBF) return false;
        i += len;
    }
    return true;
}

}  // namespace

bool text_is_japanese(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return false;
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
