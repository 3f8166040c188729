#include "src/commands/saved_file.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/base/random.hpp"
#include "platform/base/unique_fd.hpp"
#include "platform/base/utf8.hpp"
#include "platform/plugins/dialog/dialog.hpp"
#include "platform/url/percent_encoding.hpp"
#include "src/commands/extended_attributes.hpp"

namespace telva {
namespace {

constexpr int MAX_SYMLINK_HOPS = 40;

// The file a chosen path finally names: symbolic links followed, also a dangling one, whose
// target the save then creates.
std::expected<std::filesystem::path, int> follow_links(std::filesystem::path path) {
    for (int hop = 0; hop < MAX_SYMLINK_HOPS; ++hop) {
        std::error_code ec;
        auto status = std::filesystem::symlink_status(path, ec);
        if (ec || !std::filesystem::is_symlink(status)) return path;
        auto target = std::filesystem::read_symlink(path, ec);
        if (ec) return std::unexpected(ec.value());
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return std::unexpected(ELOOP);
}

int retry_eintr(int (*op)(int), int fd) {
    int rc;
    do {
        rc = op(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Writes all of `bytes` from the start of the file, whatever its position: a new temporary
// and a file written over in place both take the content from offset 0.
std::expected<void, int> write_all_from_start(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = pwrite(fd, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

// Where the file system cannot reserve space (some network and FUSE file systems), whether the
// growth beyond the old length fits the free space and the process's file-size limit. A file
// system that tells nothing of its free space is written all the same: one that cannot answer,
// or one that answers with no blocks at all (a FUSE file system without a statfs operation
// answers every count 0).
std::expected<void, int> check_room(int fd, off_t old_length, off_t length) {
    if (length <= old_length) return {};
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(length) > limit.rlim_cur)
        return std::unexpected(EFBIG);
    struct statvfs space {};
    if (fstatvfs(fd, &space) != 0 || space.f_blocks == 0) return {};
    const auto growth = static_cast<unsigned long long>(length - old_length);
    const auto free_bytes = static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
    if (growth > free_bytes) return std::unexpected(ENOSPC);
    return {};
}

// Writing in place, where replacing the file by another would change what it is or is not
// allowed. The space for the new content is reserved first, so that a full disk or a size
// limit fails with the old file untouched; the bytes then go over the old ones from the start
// and the file is cut to their length at the end.
std::expected<void, int> save_in_place(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                       Flush flush) {
    platform::UniqueFd file{open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW)};
    if (!file) return std::unexpected(errno);
    struct stat info {};
    if (fstat(file.get(), &info) != 0) return std::unexpected(errno);
    if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
    const auto length = static_cast<off_t>(bytes.size());
    if (length > 0 && fallocate(file.get(), 0, 0, length) != 0) {
        if (errno != EOPNOTSUPP) return std::unexpected(errno);
        if (auto room = check_room(file.get(), info.st_size, length); !room) return room;
    }
    if (auto ok = write_all_from_start(file.get(), bytes); !ok) return ok;
    if (ftruncate(file.get(), length) != 0) return std::unexpected(errno);
    if (flush == Flush::ToDevice && retry_eintr(fsync, file.get()) != 0) return std::unexpected(errno);
    if (close(file.release()) != 0) return std::unexpected(errno);
    return {};
}

// The temporary's name: hidden, beside the target, and within the folder's name limit however
// long the target's name is.
std::string temporary_name(const std::string& target_name, const std::string& suffix) {
    static constexpr std::size_t NAME_LIMIT = NAME_MAX;
    std::string name = "." + target_name + "." + suffix + ".tmp";
    if (name.size() > NAME_LIMIT)
        name = "." + target_name.substr(0, NAME_LIMIT - (name.size() - target_name.size())) + "." + suffix + ".tmp";
    return name;
}

}  // namespace

std::expected<void, int> save_file_replacing(const std::filesystem::path& chosen, std::span<const std::uint8_t> bytes,
                                             Flush flush, SaveTracker* tracker) {
    SaveTracker untracked;
    SaveTracker& saves = tracker ? *tracker : untracked;
    SaveTracker::Writing writing(saves);
    if (!writing) return std::unexpected(ECANCELED);

    auto target = follow_links(chosen);
    if (!target) return std::unexpected(target.error());
    std::filesystem::path folder = target->parent_path().empty() ? "." : target->parent_path();

    // An existing file must be one the process may open for writing, as a save in place
    // would require; it then lends its permission bits, owner and extended attributes to the
    // replacement, and stays open until it has.
    std::optional<struct stat> existing;
    platform::UniqueFd old_file{open(target->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW)};
    if (old_file) {
        struct stat info {};
        if (fstat(old_file.get(), &info) != 0) return std::unexpected(errno);
        if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
        existing = info;
    } else if (errno != ENOENT) {
        return std::unexpected(errno);
    }
    // A file with further names would be split by a rename: the other names would keep the
    // old content.
    if (existing && existing->st_nlink > 1) return save_in_place(*target, bytes, flush);

    std::filesystem::path temporary;
    platform::UniqueFd file;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        temporary = folder / temporary_name(target->filename().string(), platform::random_hex(6));
        file.reset(saves.create_temporary(temporary, SAVED_FILE_MODE));
        if (!file && errno != EEXIST) {
            // A folder that refuses new entries still lets a writable file be written.
            if (existing && (errno == EACCES || errno == EPERM)) return save_in_place(*target, bytes, flush);
            return std::unexpected(errno);
        }
    }
    if (!file) return std::unexpected(EEXIST);

    auto discard = [&] {
        file.reset();
        saves.remove_temporary(temporary);
    };
    auto fail = [&](int error) -> std::expected<void, int> {
        discard();
        return std::unexpected(error);
    };

    // The replacement takes on what the old file is in an order that never lets it allow more
    // than the file it becomes, since a reader who opens it early keeps reading through that
    // descriptor: made SAVED_FILE_MODE for the saver alone (a folder's default ACL is masked to
    // that), then the owner (before the bytes, so that a file whose owner cannot be given goes
    // in place before anything is written), the bytes, the attributes with the ACL, and the
    // mode last. A change of owner and a write clear set-id bits and file capabilities.
    if (existing) {
        struct stat made {};
        if (fstat(file.get(), &made) != 0) return fail(errno);
        // A replacement that cannot take the file's owner and group would hand the file to
        // the saver: the file is written in place instead.
        if ((made.st_uid != existing->st_uid || made.st_gid != existing->st_gid) &&
            fchown(file.get(), existing->st_uid, existing->st_gid) != 0) {
            if (errno != EPERM) return fail(errno);
            discard();
            return save_in_place(*target, bytes, flush);
        }
    }
    if (auto ok = write_all_from_start(file.get(), bytes); !ok) return fail(ok.error());
    if (existing) {
        // An attribute the replacement cannot take (one the saver may not set) would be lost by
        // the rename, so the file is written in place instead. Setting the ACL sets the
        // permission bits it holds; the mode then adds the set-id and sticky bits and leaves
        // the ACL as it is, since the old file's mode and ACL agree.
        if (!copy_extended_attributes(old_file.get(), file.get())) {
            discard();
            return save_in_place(*target, bytes, flush);
        }
        old_file.reset();
        if (fchmod(file.get(), existing->st_mode & 07777) != 0) return fail(errno);
    }
    if (flush == Flush::ToDevice && retry_eintr(fsync, file.get()) != 0) return fail(errno);
    if (close(file.release()) != 0) return fail(errno);
    if (auto renamed = saves.rename_temporary(temporary, *target); !renamed) {
        saves.remove_temporary(temporary);
        // A sticky folder refuses to replace another user's file that may still be written.
        if (existing && (renamed.error() == EPERM || renamed.error() == EACCES))
            return save_in_place(*target, bytes, flush);
        return std::unexpected(renamed.error());
    }
    if (flush == Flush::ToDevice) {
        platform::UniqueFd dir{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (!dir || retry_eintr(fsync, dir.get()) != 0) return std::unexpected(errno);
    }
    return {};
}

// ---- SaveTracker --------------------------------------------------------------------------

SaveTracker::Writing::Writing(SaveTracker& tracker) : m_tracker(tracker) {
    std::lock_guard lock(m_tracker.m_mutex);
    m_began = !m_tracker.m_closing;
    if (m_began) ++m_tracker.m_writing;
}

SaveTracker::Writing::~Writing() {
    if (!m_began) return;
    std::lock_guard lock(m_tracker.m_mutex);
    if (--m_tracker.m_writing == 0) m_tracker.m_idle.notify_all();
}

int SaveTracker::create_temporary(const std::filesystem::path& path, mode_t mode) {
    // Under the lock, so that a temporary is either made before the exit removes the ones
    // left, or not at all.
    std::lock_guard lock(m_mutex);
    if (m_closing) {
        errno = ECANCELED;
        return -1;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) m_temporaries.insert(path);
    return fd;
}

std::expected<void, int> SaveTracker::rename_temporary(const std::filesystem::path& temporary,
                                                       const std::filesystem::path& target) {
    std::lock_guard lock(m_mutex);
    // Once the exit has removed it, the temporary is no longer there to take the target's place.
    if (!m_temporaries.contains(temporary)) return std::unexpected(ENOENT);
    if (rename(temporary.c_str(), target.c_str()) != 0) return std::unexpected(errno);
    m_temporaries.erase(temporary);
    return {};
}

void SaveTracker::remove_temporary(const std::filesystem::path& temporary) {
    std::lock_guard lock(m_mutex);
    if (m_temporaries.erase(temporary) > 0) unlink(temporary.c_str());
}

void SaveTracker::finish(std::chrono::milliseconds grace) {
    std::unique_lock lock(m_mutex);
    m_closing = true;
    m_idle.wait_for(lock, grace, [this] { return m_writing == 0; });
    for (const auto& temporary : m_temporaries) unlink(temporary.c_str());
    m_temporaries.clear();
}

SaveTracker& save_tracker(const platform::AppHandle& app) {
    if (auto* saves = app.try_state<SavesInProgress>()) return *saves->tracker;
    (void)app.manage(SavesInProgress{std::make_shared<SaveTracker>()});
    return *app.state<SavesInProgress>().tracker;
}

std::expected<std::filesystem::path, std::string> local_path_of(const std::string& location) {
    if (!location.empty() && location.front() == '/') return std::filesystem::path(location);
    static constexpr std::string_view FILE_SCHEME = "file://";
    if (location.starts_with(FILE_SCHEME)) {
        std::string_view rest = std::string_view(location).substr(FILE_SCHEME.size());
        if (!rest.starts_with('/')) return std::unexpected(std::string("not a local file path"));
        std::string decoded = platform::url_encode::percent_decoded(rest);
        return std::filesystem::path(decoded);
    }
    return std::unexpected(std::string("not a local file path"));
}

SaveResult save_through_panel(const platform::AppHandle& app, platform::SavePanelRequest panel,
                              std::span<const std::uint8_t> bytes, Flush flush, std::string_view failure) {
    auto chosen = platform::dialog::ask_save_path(app, std::move(panel));
    if (!chosen) return std::unexpected(std::string(failure));
    if (!*chosen) return std::optional<std::string>{};
    auto path = local_path_of(**chosen);
    if (!path) return std::unexpected(std::string(failure));
    if (!save_file_replacing(*path, bytes, flush, &save_tracker(app))) return std::unexpected(std::string(failure));
    return std::optional<std::string>(platform::utf8::path_to_text(*path));
}

}  // namespace telva
