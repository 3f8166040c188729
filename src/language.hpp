#pragma once
// The interface language: the rule that turns the vault's language file into English or
// Japanese, and the watcher thread that follows changes of the file.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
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
