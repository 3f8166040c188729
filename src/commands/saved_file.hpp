#pragma once
// Writing a file that the user chose in a save panel, so that a save that fails midway leaves
// the previous file exactly as it was.
//
// The bytes go to a temporary file in the target's folder, which is then renamed over the
// target. A new file gets SAVED_FILE_MODE (less the process's file-creation mask); an
// existing file keeps its mode (set-id bits included), owner, group and extended attributes
// (its ACL among them); the temporary lets nobody but the saver and the file's owner open it
// who may not open the file it becomes. Where a rename would change what the file is (it has
// further names, or its owner, group or an extended attribute cannot be kept) or is refused (a
// folder that refuses new entries, a sticky folder), an existing writable file is written in
// place instead, after its new length has been reserved (where the file system cannot reserve
// space, after a check of the free space and the file-size limit). A target that is a symbolic
// link is written through to the file it names. With Flush::ToDevice the data and the folder
// entry reach the storage device before success.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include <sys/types.h>

#include "platform/api/app_handle.hpp"
#include "platform/api/backend.hpp"
#include "src/commands/results.hpp"

namespace telva {

inline constexpr mode_t SAVED_FILE_MODE = 0600;

enum class Flush { ToDevice, No };

// The saves of one application that are writing, and the temporaries they have made, so that
// the exit can let them finish for a while and then remove what is left. Used from any thread.
class SaveTracker {
public:
    SaveTracker() = default;
    SaveTracker(const SaveTracker&) = delete;
    SaveTracker& operator=(const SaveTracker&) = delete;

    // Counts one save as writing while it lives; false when the exit has begun.
    class Writing {
    public:
        explicit Writing(SaveTracker& tracker);
        ~Writing();
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;
        explicit operator bool() const { return m_began; }

    private:
        SaveTracker& m_tracker;
        bool m_began = false;
    };

    // Creates a new temporary (O_CREAT | O_EXCL) and records it; -1 with errno on failure,
    // ECANCELED once the exit has begun.
    int create_temporary(const std::filesystem::path& path, mode_t mode);
    // Renames a recorded temporary over `target` and forgets it.
    std::expected<void, int> rename_temporary(const std::filesystem::path& temporary,
                                              const std::filesystem::path& target);
    // Removes a recorded temporary.
    void remove_temporary(const std::filesystem::path& temporary);
    // At exit: refuses new saves, waits up to `grace` for the ones writing, then removes every
    // temporary that is still there.
    void finish(std::chrono::milliseconds grace);

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::set<std::filesystem::path> m_temporaries;
    int m_writing = 0;
    bool m_closing = false;
};

// The application's tracker, kept in its state store (made on first use).
struct SavesInProgress {
    std::shared_ptr<SaveTracker> tracker;
};
SaveTracker& save_tracker(const platform::AppHandle& app);

// Answers the system error number of the first failure. Without a tracker the save is not
// seen by the exit.
std::expected<void, int> save_file_replacing(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                             Flush flush, SaveTracker* tracker = nullptr);

// Turns a panel's answer into a local path: an absolute path as it is, a file:// URI decoded;
// anything else is no local file path.
std::expected<std::filesystem::path, std::string> local_path_of(const std::string& location);

// The blocking part of both save commands: shows the save panel and waits for it, then writes
// `bytes` where the user chose. Cancelling answers nothing and touches no file; every failure
// (no panel, a location that is no local file, the write) answers `failure`; success answers the
// path as text.
SaveResult save_through_panel(const platform::AppHandle& app, platform::SavePanelRequest panel,
                              std::span<const std::uint8_t> bytes, Flush flush, std::string_view failure);

}  // namespace telva
