#pragma once
// The interface language: the rule that turns the vault's language file into English or
// Japanese, and the watcher thread that follows changes of the file.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/api/app_handle.hpp"

namespace telva {

inline constexpr std::string_view LANGUAGE_FILE_PATH = ".quor/language.json";
inline constexpr std::chrono::nanoseconds LANGUAGE_POLL_INTERVAL =
    std::chrono::seconds(0) + std::chrono::nanoseconds(750'000'000);

// True exactly when the whole file is valid UTF-8, holds one JSON value with only JSON blanks
// around it, that value is an object, and its member "locale" is the string "ja" (escapes
// decoded; the last of repeated keys counts). Never fails.
bool read_is_japanese(const std::filesystem::path& language_file);
// The same rule over a text already read.
bool text_is_japanese(std::string_view bytes);

// The language file as it was at a read, and that read's answer: the file (device and inode),
// its size, and its modification and change times to the nanosecond.
struct LanguageFileRead {
    struct Stamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modified_s = 0, modified_ns = 0;
        std::int64_t changed_s = 0, changed_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::optional<Stamp> stamp;  // absent: nothing is known of the file
    bool is_japanese = false;
};

// How long before a read the file's last change must lie for the read to be remembered. File
// systems stamp changes with clocks as coarse as whole seconds (ext4 with small inodes, many
// network file systems) or two seconds (FAT): a file changed again within the same step keeps
// every stamp it had, so only a file left alone for longer than a step is known by its stamp.
inline constexpr std::chrono::nanoseconds LANGUAGE_FILE_SETTLED = std::chrono::seconds(2);

// Whether a file with `stamp`, read from `read_began` on, was left alone for at least
// `settled` before: its modification and change times both lie that long before the read.
bool has_settled(const LanguageFileRead::Stamp& stamp, timespec read_began, std::chrono::nanoseconds settled);

// The rule, as the watcher applies it on every cycle: a file that is the same as at `last` is
// not read again, and its answer is `last`'s. `last` is updated to this read; it remembers the
// file only once the file has settled (tests shorten `settled`).
bool read_is_japanese(const std::filesystem::path& language_file, LanguageFileRead& last,
                      std::chrono::nanoseconds settled = LANGUAGE_FILE_SETTLED);

struct LanguageWatchState {
    platform::AppHandle app;
    std::filesystem::path language_file;
    std::shared_ptr<std::atomic<bool>> running;
    bool is_japanese = false;
};

struct MenuLanguageUpdate {
    platform::AppHandle app;
    bool is_japanese = false;
};

// The watcher thread's body: while `running` is set, pause, read, compare, and post a menu
// update when the language changed. `pause` is the interval to wait (tests shorten it).
void watch_language_file(LanguageWatchState state, std::chrono::nanoseconds pause = LANGUAGE_POLL_INTERVAL);

// Main thread: rebuilds the menu in the update's language; a failure is ignored.
void apply_menu_language(MenuLanguageUpdate update);

}  // namespace telva
