#include "src/commands/saved_file.hpp"

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/start.hpp"
#include "platform/base/unique_fd.hpp"
#include "tests/fixtures/subprocess.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace telva {
namespace {

using namespace testing;

constexpr uid_t NOBODY = 65534;

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::uint8_t> some_bytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
}

// Runs `body` in a forked child and answers its exit status (or 128 + signal). The child only
// makes system calls and ends with _exit.
int in_child(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The exit status a child uses for "the save failed with this error number".
constexpr int FAILED_WITH = 100;
int failure_code(const std::expected<void, int>& saved, int expected_error) {
    if (saved) return 0;
    return saved.error() == expected_error ? FAILED_WITH : 1;
}

TEST(SavedFile, AWriteThatFailsLeavesThePreviousFileAndNoTemporary) {
    for (Flush flush : {Flush::ToDevice, Flush::No}) {
        SCOPED_TRACE(flush == Flush::ToDevice ? "flushed" : "not flushed");
        TempDir dir;
        const std::string previous(1000, 'p');
        auto target = dir.write("report.docx", previous);
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        // The system refuses to let the child's files grow past 4096 bytes. The child leaves
        // the signal that the limit raises as it found it: the start routine, as the shell's,
        // keeps that signal from ending the process (the status would be 128 + SIGXFSZ).
        int status = in_child([&] {
            int code = 2;
            int started = platform::start_main(0, nullptr, [&] {
                rlimit limit{4096, 4096};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return;
                code = failure_code(save_file_replacing(target, some_bytes(100'000), flush), EFBIG);
            });
            return started == 0 ? code : 3;
        });
        EXPECT_EQ(status, FAILED_WITH);
        EXPECT_EQ(read_file(target), previous);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"report.docx"});
        struct stat info {};
        ASSERT_EQ(stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
}

TEST(SavedFile, WhereSpaceCannotBeReservedAFileIsWrittenInPlaceIfItFits) {
    // The helper saves over a file with a second name, which is written in place, with the
    // start routine's signal dispositions; the preloaded library takes fallocate away.
    const std::string helper = std::string(TEST_HELPERS_DIR) + "/save_app";
    const std::string no_fallocate = "LD_PRELOAD=" + std::string(TEST_HELPERS_DIR) + "/no_fallocate_preload.so";
    struct Case {
        const char* what;
        bool can_reserve;
        std::size_t size;
        const char* free_bytes;  // what the file system reports free; empty: its own figure;
                                 // "nothing": every count 0
        const char* size_limit;  // the file-size limit; empty: none
        std::string error;       // the failure's name; empty: saved
    };
    const Case cases[] = {
        {"growing", false, 100'000, "", "", ""},
        {"shrinking", false, 10, "", "", ""},
        {"growing with room to spare", false, 100'000, "1073741824", "", ""},
        {"growing by more than the free space", false, 100'000, "4096", "", "ENOSPC"},
        {"shrinking without free space", false, 10, "0", "", ""},
        {"keeping the length without free space", false, 1000, "0", "", ""},
        {"growing where the file system reports no counts", false, 100'000, "nothing", "", ""},
        {"growing past the file-size limit", false, 100'000, "", "4096", "EFBIG"},
        {"growing up to the file-size limit", false, 4096, "", "4096", ""},
        {"growing past the file-size limit where space is reserved", true, 100'000, "", "4096", "EFBIG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string previous(1000, 'p');
        auto target = dir.write("shared.docx", previous);
        struct stat before {};
        ASSERT_EQ(stat(target.c_str(), &before), 0);
        std::vector<std::string> argv{helper, "--second-name", target.string(), std::to_string(c.size)};
        if (*c.size_limit) argv.emplace_back(c.size_limit);
        std::vector<std::string> environment;
        if (!c.can_reserve) environment.push_back(no_fallocate);
        if (*c.free_bytes) environment.push_back(std::string("NO_FALLOCATE_FREE_BYTES=") + c.free_bytes);

        auto run = run_to_end(argv, environment);
        EXPECT_EQ(run.status, c.error.empty() ? 0 : 1) << run.stderr_text;
        EXPECT_EQ(run.stderr_text, c.error.empty() ? "" : c.error + "\n");
        auto bytes = some_bytes(c.size);
        EXPECT_EQ(read_file(target), c.error.empty() ? std::string(bytes.begin(), bytes.end()) : previous);
        struct stat after {};
        ASSERT_EQ(stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"shared.docx"});
    }
}

TEST(SavedFile, AFailedFirstSaveLeavesNoFile) {
    TempDir dir;
    auto target = dir / "new.json";
    int status = in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{10, 10};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        return failure_code(save_file_replacing(target, some_bytes(11), Flush::No), EFBIG);
    });
    EXPECT_EQ(status, FAILED_WITH);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SavedFile, NamesUpToTheSystemsLimitAreSaved) {
    // The temporary beside the target must fit the folder's name limit too.
    for (std::size_t length : {5u, 200u, 237u, 238u, 250u, 255u}) {
        SCOPED_TRACE(length);
        TempDir dir;
        const std::string name = std::string(length - 5, 'n') + ".docx";
        auto bytes = some_bytes(777);
        auto saved = save_file_replacing(dir / name, bytes, Flush::ToDevice);
        ASSERT_TRUE(saved) << std::strerror(saved.error());
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{name});
        EXPECT_EQ(read_file(dir / name), std::string(bytes.begin(), bytes.end()));
        // And over an existing file of that name.
        ASSERT_TRUE(save_file_replacing(dir / name, some_bytes(3), Flush::No));
        EXPECT_EQ(read_file(dir / name).size(), 3u);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{name});
    }
}

// Writes as the unprivileged user "nobody" when the tests run as root, as themselves otherwise.
int as_unprivileged(const std::function<int()>& body) {
    return in_child([&] {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) return 3;
        return body();
    });
}

uid_t unprivileged_uid() { return geteuid() == 0 ? NOBODY : geteuid(); }

TEST(SavedFile, AFileThatMayNotBeWrittenIsNotReplaced) {
    // The folder lets the writer create files, so replacing by renaming would be possible; the
    // file itself refuses to be written, and so must the save.
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    struct Case {
        const char* what;
        uid_t owner;
        mode_t mode;
    };
    const Case cases[] = {
        {"the writer's own read-only file", unprivileged_uid(), 0444},
        {"another user's file without write access for others", geteuid() == 0 ? 0 : NOBODY, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != unprivileged_uid() && geteuid() != 0) continue;
        auto target = dir.write("locked.docx", "keep me");
        ASSERT_EQ(chown(target.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        int status = as_unprivileged(
            [&] { return failure_code(save_file_replacing(target, some_bytes(50), Flush::ToDevice), EACCES); });
        EXPECT_EQ(status, FAILED_WITH);
        EXPECT_EQ(read_file(target), "keep me");
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"locked.docx"});
        std::filesystem::remove(target);
    }
}

TEST(SavedFile, AWritableFileInAFolderThatRefusesNewFilesIsStillSaved) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a folder that the writer may not change";
    // The writer may write the file but may not create a file beside it.
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    auto target = dir.write("shared.json", std::string(300, 'o'));
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    int status = as_unprivileged([&] {
        auto saved = save_file_replacing(target, some_bytes(40), Flush::No);
        return saved ? 0 : 10 + (saved.error() % 100);
    });
    EXPECT_EQ(status, 0);
    auto bytes = some_bytes(40);
    EXPECT_EQ(read_file(target), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"shared.json"});
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "written in place, the file keeps its owner";
    EXPECT_EQ(info.st_mode & 07777, 0666u);
}

TEST(SavedFile, InPlaceTheOldFileStaysWhenTheSpaceCannotBeReserved) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a folder that the writer may not change";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string previous(1000, 'p');
    auto target = dir.write("shared.docx", previous);
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    // The writer may not create files beside the target, and its files may not grow past 4096
    // bytes: the new content cannot be given room.
    int status = as_unprivileged([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        return failure_code(save_file_replacing(target, some_bytes(100'000), Flush::ToDevice), EFBIG);
    });
    EXPECT_EQ(status, FAILED_WITH);
    EXPECT_EQ(read_file(target), previous);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"shared.docx"});
}

struct Attribute {
    std::string name;
    std::string value;
    bool operator==(const Attribute&) const = default;
};

void PrintTo(const Attribute& attribute, std::ostream* out) {
    *out << attribute.name << "=" << ::testing::PrintToString(attribute.value);
}

// The tags of an ACL's entries and the id of entries without one, as the kernel keeps them in
// system.posix_acl_access (and a folder's default ACL in system.posix_acl_default).
constexpr std::uint16_t ACL_USER_OBJ = 0x01, ACL_USER = 0x02, ACL_GROUP_OBJ = 0x04, ACL_MASK = 0x10, ACL_OTHER = 0x20;
constexpr std::uint32_t ACL_UNDEFINED = 0xFFFFFFFF;

struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};

// The attribute's value: a version header and the entries, little-endian, in the order of
// their tags and ids.
std::string acl_value(const std::vector<AclEntry>& entries) {
    std::string value;
    auto put = [&value](std::uint64_t number, int bytes) {
        for (int i = 0; i < bytes; ++i) value.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
    };
    put(2, 4);
    for (const auto& entry : entries) put(entry.tag, 2), put(entry.permissions, 2), put(entry.id, 4);
    return value;
}

// Sets each attribute; answers empty, or what the file system refused as unsupported.
std::string set_attributes(const std::filesystem::path& file, const std::vector<Attribute>& attributes) {
    for (const auto& a : attributes) {
        if (setxattr(file.c_str(), a.name.c_str(), a.value.data(), a.value.size(), 0) == 0) continue;
        if (errno == ENOTSUP) return a.name + ": " + std::strerror(errno);
        ADD_FAILURE() << "setting " << a.name << ": " << std::strerror(errno);
    }
    return {};
}

// Why a test of attributes skips the cases whose attributes the file system refused.
std::string refused_attributes(const std::vector<std::string>& cases) {
    std::string text = "the temporary folder's file system refused some attributes:";
    for (const auto& what : cases) text += "\n  " + what;
    return text;
}

std::vector<Attribute> by_name(std::vector<Attribute> attributes) {
    std::sort(attributes.begin(), attributes.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return attributes;
}

// The file's attributes by name, without the security label a system may give every file.
std::vector<Attribute> attributes_of(const std::filesystem::path& file) {
    std::vector<Attribute> attributes;
    char names[4096];
    const ssize_t length = listxattr(file.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const std::string name = names + at;
        if (name == "security.selinux") continue;
        char value[4096];
        const ssize_t size = getxattr(file.c_str(), name.c_str(), value, sizeof value);
        attributes.push_back({name, std::string(value, static_cast<std::size_t>(std::max<ssize_t>(size, 0)))});
    }
    return by_name(std::move(attributes));
}

// What a save over a file must keep of it.
struct Kept {
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::vector<Attribute> attributes;
};

// Checks that `target` holds some_bytes(size) and kept `kept`; answers its inode number.
ino_t saved_keeping(const std::filesystem::path& target, std::size_t size, const Kept& kept) {
    auto bytes = some_bytes(size);
    EXPECT_EQ(read_file(target), std::string(bytes.begin(), bytes.end()));
    struct stat after {};
    EXPECT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, kept.owner);
    EXPECT_EQ(after.st_gid, kept.group);
    EXPECT_EQ(after.st_mode & 07777, kept.mode);
    EXPECT_EQ(attributes_of(target), by_name(kept.attributes));
    return after.st_ino;
}

TEST(SavedFile, ASaveKeepsWhatTheFileIs) {
    if (geteuid() != 0) GTEST_SKIP() << "needs files of another user";
    // Prepared by root, saved by "nobody". Where a rename would hand the file to the saver,
    // split its names or be refused, the file is written in place and stays the same file.
    constexpr gid_t NOGROUP = 65534;
    struct Case {
        const char* what;
        mode_t folder_mode;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool second_name;
        bool same_file;
        std::vector<Attribute> attributes;
    };
    const Case cases[] = {
        {"another user's writable file", 0777, 0, 0, 0666, false, true, {}},
        {"a file with a second name", 0777, NOBODY, NOGROUP, 0644, true, true, {}},
        {"another user's writable file in a sticky folder", 01777, 0, 0, 0666, false, true, {}},
        {"the writer's file in a group it is not in", 0777, NOBODY, 0, 0664, false, true, {}},
        {"the writer's own file", 0777, NOBODY, NOGROUP, 0640, false, false, {}},
        {"the writer's own file with user attributes",
         0777,
         NOBODY,
         NOGROUP,
         0640,
         false,
         false,
         {{"user.origin", "vault"}, {"user.empty", ""}, {"user.binary", std::string("\0\xff\n", 3)}}},
        // user::rw- user:root:r-- group::r-- mask::rw- other::---, which is the mode 0660.
        {"the writer's own file with an access ACL",
         0777,
         NOBODY,
         NOGROUP,
         0660,
         false,
         false,
         {{"system.posix_acl_access", acl_value({{ACL_USER_OBJ, 6, ACL_UNDEFINED},
                                                 {ACL_USER, 4, 0},
                                                 {ACL_GROUP_OBJ, 4, ACL_UNDEFINED},
                                                 {ACL_MASK, 6, ACL_UNDEFINED},
                                                 {ACL_OTHER, 0, ACL_UNDEFINED}})}}},
        // Only a privileged process may set an attribute of the security namespace.
        {"the writer's own file with an attribute it may not set",
         0777,
         NOBODY,
         NOGROUP,
         0640,
         false,
         true,
         {{"user.origin", "vault"}, {"security.telva-test", "label"}}},
    };
    std::vector<std::string> unsupported;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), c.folder_mode), 0);
        auto target = dir.write("shared.docx", std::string(5000, 'o'));
        ASSERT_EQ(chown(target.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        if (c.second_name) std::filesystem::create_hard_link(target, dir / "other.docx");
        if (auto set = set_attributes(target, c.attributes); !set.empty()) {
            unsupported.push_back(std::string(c.what) + " (" + set + ")");
            continue;
        }
        struct stat before {};
        ASSERT_EQ(stat(target.c_str(), &before), 0);

        int status = as_unprivileged([&] {
            auto saved = save_file_replacing(target, some_bytes(700), Flush::ToDevice);
            return saved ? 0 : 10 + (saved.error() % 100);
        });
        ASSERT_EQ(status, 0);

        EXPECT_EQ(saved_keeping(target, 700, {c.owner, c.group, c.mode, c.attributes}) == before.st_ino, c.same_file);
        std::vector<std::string> expected_entries{"shared.docx"};
        if (c.second_name) {
            EXPECT_EQ(read_file(dir / "other.docx"), read_file(target));
            expected_entries.insert(expected_entries.begin(), "other.docx");
        }
        EXPECT_EQ(folder_entries(dir.path()), expected_entries);
    }
    if (!unsupported.empty()) GTEST_SKIP() << refused_attributes(unsupported);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(SavedFile, NoStepOfAReplacementLetsAnotherUserReadMoreThanTheFinalFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs files of another user and a reader who is another user";
    // Root saves over a file through the helper; the preloaded watch has "nobody" try to open
    // the temporary for reading after each step on it (and just before its rename), so that a
    // reader who opens it early cannot read the new content through that descriptor later.
    // Each step is listed once however often it repeats in a row. The file keeps its owner,
    // mode and attributes, also those that a change of owner or a write would clear.
    constexpr uid_t OWNER = 4242;
    const std::string helper = std::string(TEST_HELPERS_DIR) + "/save_app";
    const std::string watch = "LD_PRELOAD=" + std::string(TEST_HELPERS_DIR) + "/save_steps_preload.so";
    // user::rwx user:nobody:r-- group::r-x mask::r-x other::r-x, for the files made inside.
    const Attribute nobody_reads_new_files{"system.posix_acl_default", acl_value({{ACL_USER_OBJ, 7, ACL_UNDEFINED},
                                                                                  {ACL_USER, 4, NOBODY},
                                                                                  {ACL_GROUP_OBJ, 5, ACL_UNDEFINED},
                                                                                  {ACL_MASK, 5, ACL_UNDEFINED},
                                                                                  {ACL_OTHER, 5, ACL_UNDEFINED}})};
    // user::rw- user:nobody:--- group::r-- mask::r-- other::r--, which is the mode 0644.
    const Attribute all_but_nobody_read{"system.posix_acl_access", acl_value({{ACL_USER_OBJ, 6, ACL_UNDEFINED},
                                                                              {ACL_USER, 0, NOBODY},
                                                                              {ACL_GROUP_OBJ, 4, ACL_UNDEFINED},
                                                                              {ACL_MASK, 4, ACL_UNDEFINED},
                                                                              {ACL_OTHER, 4, ACL_UNDEFINED}})};
    struct Case {
        const char* what;
        uid_t owner;
        mode_t mode;
        std::vector<Attribute> folder_attributes;
        std::vector<Attribute> attributes;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"a folder whose default ACL lets nobody read new files",
         0,
         0640,
         {nobody_reads_new_files},
         {},
         {"created refused", "pwrite refused", "fremovexattr refused", "fchmod refused", "fsync refused",
          "rename refused"}},
        {"a file whose ACL allows less than its mode bits",
         0,
         0644,
         {},
         {all_but_nobody_read},
         {"created refused", "pwrite refused", "fsetxattr refused", "fchmod refused", "fsync refused",
          "rename refused"}},
        {"another user's private file",
         OWNER,
         0600,
         {},
         {},
         {"created refused", "fchown refused", "pwrite refused", "fchmod refused", "fsync refused", "rename refused"}},
        // Everybody may read the program: once it has its mode, as the final file.
        {"another user's set-user-id program",
         OWNER,
         04755,
         {},
         {},
         {"created refused", "fchown refused", "pwrite refused", "fchmod opened", "fsync opened", "rename opened"}},
        {"another user's set-group-id file",
         OWNER,
         02750,
         {},
         {},
         {"created refused", "fchown refused", "pwrite refused", "fchmod refused", "fsync refused", "rename refused"}},
        // A capability set: version 2, effective, CAP_NET_BIND_SERVICE permitted.
        {"another user's program with file capabilities",
         OWNER,
         0750,
         {},
         {{"security.capability", std::string("\x01\x00\x00\x02\x00\x04\x00\x00", 8) + std::string(12, '\0')}},
         {"created refused", "fchown refused", "pwrite refused", "fsetxattr refused", "fchmod refused", "fsync refused",
          "rename refused"}},
    };
    std::vector<std::string> unsupported;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir, logs;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        auto target = dir.write("report.docx", std::string(900, 'o'));
        ASSERT_EQ(chown(target.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        auto set = set_attributes(target, c.attributes);
        if (set.empty()) set = set_attributes(dir.path(), c.folder_attributes);
        if (!set.empty()) {
            unsupported.push_back(std::string(c.what) + " (" + set + ")");
            continue;
        }

        auto run = run_to_end({helper, target.string(), "700"}, {watch, "SAVE_STEPS_LOG=" + (logs / "steps").string(),
                                                                 "SAVE_STEPS_UID=" + std::to_string(NOBODY)});
        ASSERT_EQ(run.status, 0) << run.stderr_text;

        auto steps = lines_of(read_file(logs / "steps"));
        steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
        EXPECT_EQ(steps, c.steps);
        saved_keeping(target, 700, {c.owner, c.owner, c.mode, c.attributes});
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"report.docx"});
    }
    if (!unsupported.empty()) GTEST_SKIP() << refused_attributes(unsupported);
}

TEST(SaveTracker, TheExitLetsAWritingSaveFinish) {
    TempDir dir;
    SaveTracker saves;
    const auto temporary = dir / ".a.docx.0.tmp";
    std::atomic<bool> began{false};
    std::thread save([&] {
        SaveTracker::Writing writing(saves);
        platform::UniqueFd file{saves.create_temporary(temporary, 0600)};
        began = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)!write(file.get(), "PK", 2);
        file.reset();
        (void)saves.rename_temporary(temporary, dir / "a.docx");
    });
    while (!began) std::this_thread::yield();
    saves.finish(std::chrono::seconds(30));
    save.join();
    EXPECT_EQ(read_file(dir / "a.docx"), "PK");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"a.docx"});
}

TEST(SaveTracker, AfterTheGraceTheTemporaryGoesAndNoSaveBegins) {
    TempDir dir;
    SaveTracker saves;
    const auto temporary = dir / ".a.docx.0.tmp";
    std::atomic<bool> began{false};
    std::atomic<bool> released{false};
    std::expected<void, int> renamed;
    std::thread save([&] {
        SaveTracker::Writing writing(saves);
        platform::UniqueFd file{saves.create_temporary(temporary, 0600)};
        began = true;
        while (!released) std::this_thread::yield();
        renamed = saves.rename_temporary(temporary, dir / "a.docx");
    });
    while (!began) std::this_thread::yield();
    saves.finish(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    released = true;
    save.join();
    EXPECT_FALSE(renamed);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    auto refused = save_file_replacing(dir / "b.docx", some_bytes(10), Flush::No, &saves);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ECANCELED);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SavedFile, ChainsOfLinksAreFollowedAndLoopsRefused) {
    TempDir dir;
    dir.write("real.json", "old");
    std::filesystem::create_symlink("real.json", dir / "one");
    std::filesystem::create_symlink(dir / "one", dir / "two");
    ASSERT_TRUE(save_file_replacing(dir / "two", some_bytes(4), Flush::No));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "two"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "one"));
    EXPECT_EQ(read_file(dir / "real.json").size(), 4u);

    std::filesystem::create_symlink("loop-b", dir / "loop-a");
    std::filesystem::create_symlink("loop-a", dir / "loop-b");
    auto looped = save_file_replacing(dir / "loop-a", some_bytes(4), Flush::No);
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error(), ELOOP);
}

TEST(SavedFile, LocalPathsOfPanelAnswers) {
    struct Case {
        std::string location;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"/home/u/a.docx", "/home/u/a.docx"},
        {"file:///home/u/a%20b.docx", "/home/u/a b.docx"},
        {"file:///home/u/%E6%97%A5.docx", "/home/u/\xE6\x97\xA5.docx"},
        {"file:///home/u/100%.docx", "/home/u/100%.docx"},
        {"file://server/share/a.docx", std::nullopt},
        {"smb://server/share/a.docx", std::nullopt},
        {"a.docx", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        auto path = local_path_of(c.location);
        ASSERT_EQ(path.has_value(), c.path.has_value());
        if (path) {
            EXPECT_EQ(path->native(), *c.path);
        }
    }
}

}  // namespace
}  // namespace telva
