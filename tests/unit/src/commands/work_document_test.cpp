/*
 * Exercises the save_work_document command through a launched test app whose scripted save panel
 * answers with whatever the fixture's chosen path holds when the panel is shown. Each test sends a
 * name and bytes through save(), then checks the answer, the save panels the backend recorded, and
 * the file on disk. The table test shows that a refused document never opens a panel or writes a
 * file, while an accepted one is offered under its own name and written byte for byte. Other tests
 * cover cancelling, file modes under several masks, replacing existing files, symbolic links,
 * paths that are not UTF-8, URI locations, unwritable targets and jobs that cannot show a panel.
 */
#include "src/commands/work_document.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/fixtures/command_fixture.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace telva {
namespace {

using namespace testing;

// Sets the process's file-creation mask for the life of the object.
class ScopedUmask {
public:
    // umask installs the new mask and returns the previous one, so the constructor keeps that
    // value for the destructor to put back; the mask is process-wide and affects every file
    // created while the object lives.
    explicit ScopedUmask(mode_t mask) : m_old(umask(mask)) {}
    ~ScopedUmask() { umask(m_old); }

private:
    mode_t m_old;
};

// Keeps only the permission and special bits (the low twelve bits, so a regular file's 0100600
// becomes 0600); a failed stat gives 0, which matches none of the modes the tests expect.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Starts with the signature the command checks and fills the rest with i * 7 + 3 cut to one byte
// (bytes[2] is 17), so content that was shifted or truncated differs from the original by more
// than its size; sizes 0 and 1 get only as much of the signature as fits.
std::vector<std::uint8_t> pk_bytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    if (size > 0) bytes[0] = 'P';
    if (size > 1) bytes[1] = 'K';
    return bytes;
}

// Builds names whose length in bytes differs from their number of characters when the piece is a
// multi-byte character.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The panel script captures this, so it reads chosen at the moment of each call; a test may change
// chosen, or reset it to simulate a cancel, before saving.
class WorkDocument : public ::testing::Test {
protected:
    WorkDocument() {
        app.launch();
        app.backend().save_panel_script = [this](const platform::SavePanelRequest&) { return chosen; };
    }

    // The optional is empty only when no answer arrived at all, which is why every test asserts on
    // it before looking inside.
    std::optional<Answer> save(const std::vector<std::uint8_t>& bytes, const std::string& name) {
        return call_command(app, "save_work_document", nlohmann::json{{"name", name}, {"bytes", byte_array(bytes)}});
    }

    TempDir dir;
    // Initialised from dir, so dir must stay declared above this member.
    std::optional<std::string> chosen = (dir / "chosen.docx").string();
    TestApp app;
};

TEST_F(WorkDocument, ChecksSizeSignatureAndName) {
    enum class Expect { Saved, Refused };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string name;
        Expect expect;
    };
    const std::string japanese = "\xE6\x97\xA5";  // one character, three bytes
    // Together the cases pin the rule: 2 to 2,000,000 bytes beginning with upper-case P then K
    // (the rest is not inspected), and a name ending in lower-case ".docx" of at most 600 bytes,
    // counted in bytes rather than characters. For example, 198 three-byte characters plus
    // "a.docx" is 594 + 6 = 600 bytes and is saved, while 199 plus ".docx" is 597 + 5 = 602 and is
    // refused. Slashes, backslashes, C0 and C1 controls and DEL are refused; U+00A0 is not.
    const Case cases[] = {
        {"1 byte", {'P'}, "a.docx", Expect::Refused},
        {"exactly PK with a six-byte name", {'P', 'K'}, "a.docx", Expect::Saved},
        {"2,000,000 bytes", pk_bytes(2'000'000), "big.docx", Expect::Saved},
        {"2,000,001 bytes", pk_bytes(2'000'001), "big.docx", Expect::Refused},
        {"not PK", to_bytes("PX rest"), "a.docx", Expect::Refused},
        {"PK in the wrong order", to_bytes("KP rest"), "a.docx", Expect::Refused},
        {"lower-case pk", to_bytes("pk rest"), "a.docx", Expect::Refused},
        {"PK but no Word document", to_bytes("PK this is plain text"), "a.docx", Expect::Saved},
        {"the extension alone", {'P', 'K'}, ".docx", Expect::Saved},
        {"four bytes", {'P', 'K'}, "docx", Expect::Refused},
        {"five bytes without the extension", {'P', 'K'}, "adocx", Expect::Refused},
        {"600 bytes", {'P', 'K'}, std::string(595, 'a') + ".docx", Expect::Saved},
        {"601 bytes", {'P', 'K'}, std::string(596, 'a') + ".docx", Expect::Refused},
        {"600 bytes with Japanese", {'P', 'K'}, repeat(japanese, 198) + "a.docx", Expect::Saved},
        {"204 characters but 602 bytes", {'P', 'K'}, repeat(japanese, 199) + ".docx", Expect::Refused},
        {"a short Japanese name", {'P', 'K'}, "\xE6\x97\xA5\xE5\xA0\xB1.docx", Expect::Saved},
        {"extension in capitals", {'P', 'K'}, "a.DOCX", Expect::Refused},
        {"extension in mixed case", {'P', 'K'}, "a.Docx", Expect::Refused},
        {"a further extension", {'P', 'K'}, "a.docx.txt", Expect::Refused},
        {"a blank behind", {'P', 'K'}, "a.docx ", Expect::Refused},
        {"slash", {'P', 'K'}, "sub/a.docx", Expect::Refused},
        {"backslash", {'P', 'K'}, "sub\\a.docx", Expect::Refused},
        {"tab", {'P', 'K'}, "a\tb.docx", Expect::Refused},
        {"line break", {'P', 'K'}, "a\nb.docx", Expect::Refused},
        {"carriage return", {'P', 'K'}, "a\rb.docx", Expect::Refused},
        {"NUL", {'P', 'K'}, std::string("a\0b.docx", 8), Expect::Refused},
        {"U+001F", {'P', 'K'}, "a\x1F.docx", Expect::Refused},
        {"U+007F", {'P', 'K'}, "a\x7F.docx", Expect::Refused},
        {"U+0080", {'P', 'K'}, "a\xC2\x80.docx", Expect::Refused},
        {"U+0085", {'P', 'K'}, "a\xC2\x85.docx", Expect::Refused},
        {"U+009F", {'P', 'K'}, "a\xC2\x9F.docx", Expect::Refused},
        {"U+00A0 is no control character", {'P', 'K'}, "a\xC2\xA0.docx", Expect::Saved},
        {"blanks and dots", {'P', 'K'}, " a . b ..docx", Expect::Saved},
        {"too long and a slash: refused once", {'P', 'K'}, repeat("a/", 300) + ".docx", Expect::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a target file and without recorded panels, so a refusal can be
        // shown to leave both untouched.
        std::filesystem::remove(dir / "chosen.docx");
        app.backend().save_panels.clear();
        auto answer = save(c.bytes, c.name);
        ASSERT_TRUE(answer);
        if (c.expect == Expect::Saved) {
            EXPECT_TRUE(answer->resolved) << answer->value.dump();
            EXPECT_EQ(answer->value, (dir / "chosen.docx").string());
            ASSERT_EQ(app.backend().save_panels.size(), 1u);
            EXPECT_EQ(app.backend().save_panels[0].default_name, c.name);
            auto written = read_file(dir / "chosen.docx");
            // Compares the whole content but reports only sizes, since dumping two million bytes
            // would swamp the output.
            EXPECT_TRUE(written == std::string(c.bytes.begin(), c.bytes.end()))
                << "saved " << written.size() << " of " << c.bytes.size() << " bytes";
        } else {
            // Every kind of invalid input yields this same refusal text.
            EXPECT_EQ(answer->error(), "Invalid document file");
            EXPECT_TRUE(app.backend().save_panels.empty()) << "no panel for a refused document";
            EXPECT_FALSE(std::filesystem::exists(dir / "chosen.docx"));
        }
    }
}

TEST(WorkDocumentName, AnIncompleteSequenceDoesNotHideTheNextCharacter) {
    // A name is text when it comes from a call; the check itself must still see every byte.
    const std::vector<std::uint8_t> pk = {'P', 'K'};
    // Each name holds a multi-byte sequence that is left incomplete (one of two, two of three,
    // three of four bytes) followed by a slash, backslash or line feed; a check that consumed the
    // next byte as part of the sequence would let that forbidden character through.
    EXPECT_FALSE(is_valid_work_document(pk, "a\xC2/b.docx"));
    EXPECT_FALSE(is_valid_work_document(pk, "a\xE6\xA0\\b.docx"));
    EXPECT_FALSE(is_valid_work_document(pk, "a\xF0\xA0\xA0\x0A.docx"));
    // A complete four-byte sequence in the same place is accepted.
    EXPECT_TRUE(is_valid_work_document(pk, "a\xF0\x9F\x98\x80.docx"));
}

TEST_F(WorkDocument, ThePanelOffersTheNameAndOneWordFilter) {
    auto answer = save({'P', 'K'}, "Bericht 2024.docx");
    ASSERT_TRUE(answer);
    ASSERT_EQ(app.backend().save_panels.size(), 1u);
    const auto& panel = app.backend().save_panels[0];
    EXPECT_EQ(panel.default_name, "Bericht 2024.docx");
    ASSERT_EQ(panel.filters.size(), 1u);
    EXPECT_EQ(panel.filters[0].name, "Word");
    EXPECT_EQ(panel.filters[0].extensions, std::vector<std::string>{"docx"});
}

// With chosen empty the scripted panel answers as a cancelled panel would: the command answers a
// JSON null, the panel was still shown once, and the folder stays empty.
TEST_F(WorkDocument, CancellingAnswersNullAndCreatesNothing) {
    chosen.reset();
    auto answer = save(pk_bytes(64), "a.docx");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(app.backend().save_panels.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(WorkDocument, ANewFileIsCreatedWithOwnerOnlyBitsLessTheMask) {
    // Each pair is a mask and the mode it must produce: 0600 less the mask, so 022 and 077 leave
    // 0600, 0277 removes the owner's write bit and leaves 0400, and 0 still gives 0600 because no
    // group or other bits are asked for.
    const std::pair<mode_t, mode_t> masks[] = {{022, 0600}, {077, 0600}, {0277, 0400}, {0, 0600}};
    for (auto [mask, expected] : masks) {
        SCOPED_TRACE(mask);
        std::filesystem::remove(dir / "chosen.docx");
        // Constructed inside the loop, so each iteration's mask is undone before the next one sets
        // its own.
        ScopedUmask scoped(mask);
        auto answer = save(pk_bytes(100), "a.docx");
        ASSERT_TRUE(answer);
        ASSERT_TRUE(answer->resolved) << answer->value.dump();
        EXPECT_EQ(mode_of(dir / "chosen.docx"), expected);
    }
}

// A 5000-byte file replaced by 10 bytes shows the write truncates instead of overlaying; modes
// such as 0666 survive even though a newly created file would get 0600 less the mask.
TEST_F(WorkDocument, AnExistingFileIsReplacedWholeAndKeepsItsMode) {
    ScopedUmask scoped(022);
    for (mode_t mode : {0644, 0640, 0604, 0666}) {
        SCOPED_TRACE(mode);
        // Rewriting the target each iteration resets both its content and its size before chmod.
        auto target = dir.write("chosen.docx", std::string(5000, 'x'));
        ASSERT_EQ(chmod(target.c_str(), mode), 0);
        auto bytes = pk_bytes(10);
        auto answer = save(bytes, "a.docx");
        ASSERT_TRUE(answer);
        ASSERT_TRUE(answer->resolved) << answer->value.dump();
        EXPECT_EQ(read_file(target), std::string(bytes.begin(), bytes.end()));
        EXPECT_EQ(mode_of(target), mode);
    }
}

TEST_F(WorkDocument, AnExistingFileKeepsItsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "only a privileged process may create a file for another owner";
    auto target = dir.write("chosen.docx", "old");
    // The file is handed to another user and group; a file newly created by this privileged
    // process would belong to it instead, so these ids show the existing file was kept.
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    auto answer = save(pk_bytes(10), "a.docx");
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->resolved) << answer->value.dump();
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
}

TEST_F(WorkDocument, AChosenSymbolicLinkIsWrittenThrough) {
    auto real = dir.write("real.docx", "old content");
    // The link target is relative, resolved against the link's own folder.
    std::filesystem::create_symlink("real.docx", dir / "chosen.docx");
    auto bytes = pk_bytes(300);
    auto answer = save(bytes, "a.docx");
    ASSERT_TRUE(answer);
    // The answer is the chosen path as given, not the path the link points to.
    EXPECT_EQ(answer->value, (dir / "chosen.docx").string());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "chosen.docx"));
    EXPECT_EQ(read_file(real), std::string(bytes.begin(), bytes.end()));

    // A link to a file that does not exist yet creates that file.
    chosen = (dir / "dangling.docx").string();
    // The target does not exist yet, so the save must create it through the link rather than
    // replace the link with a regular file.
    std::filesystem::create_symlink(dir / "sub-target.docx", dir / "dangling.docx");
    answer = save(bytes, "a.docx");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->resolved) << answer->value.dump();
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.docx"));
    EXPECT_EQ(read_file(dir / "sub-target.docx"), std::string(bytes.begin(), bytes.end()));
}

TEST_F(WorkDocument, APathThatIsNotUtf8IsAnsweredWithReplacementCharacters) {
    // The bytes 0xE9, 0xFF and 0xFE cannot be read as UTF-8 here, so the path cannot be sent back
    // as JSON text unchanged.
    chosen = (dir / "caf\xE9 \xFF\xFE.docx").string();
    auto bytes = pk_bytes(20);
    auto answer = save(bytes, "a.docx");
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->resolved) << answer->value.dump();
    // Each of the three invalid bytes becomes one U+FFFD, written as EF BF BD.
    EXPECT_EQ(answer->value, dir.path().string() + "/caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD.docx");
    // The file lies at the real path.
    EXPECT_EQ(read_file(*chosen), std::string(bytes.begin(), bytes.end()));
}

TEST_F(WorkDocument, LocationsOfThePanel) {
    struct Case {
        std::string location;
        std::optional<std::filesystem::path> saved_at;  // none: refused
    };
    const Case cases[] = {
        {"file://" + (dir / "by uri.docx").string(), dir / "by uri.docx"},
        {"file://" + dir.path().string() + "/pct%20blank.docx", dir / "pct blank.docx"},
        {"https://example.com/a.docx", std::nullopt},
        {"relative.docx", std::nullopt},
        {"file://host/a.docx", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        chosen = c.location;
        auto answer = save(pk_bytes(8), "a.docx");
        ASSERT_TRUE(answer);
        if (c.saved_at) {
            EXPECT_EQ(answer->value, c.saved_at->string());
            EXPECT_EQ(read_file(*c.saved_at).size(), 8u);
        } else {
            EXPECT_EQ(answer->error(), "Could not export document");
        }
    }
}

TEST_F(WorkDocument, ATargetThatCannotBeWrittenAnswersTheExportText) {
    // Not even a privileged process can replace these.
    const std::string targets[] = {"/proc/version", (dir / "no-such-folder" / "a.docx").string(), dir.path().string(),
                                   "/dev/null"};
    // The kinds are a kernel file, a path under a missing folder, a folder, and a device.
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        chosen = target;
        auto answer = save(pk_bytes(8), "a.docx");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->error(), "Could not export document");
    }
    // A failed save under a missing folder does not create that folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

// Builds an app with only the headless backend and no fixture, so the job finds no dialog service;
// it fails with the export text before any panel is recorded.
TEST(WorkDocumentJob, WithoutTheDialogServiceTheJobFails) {
    platform::Builder builder(std::make_unique<platform::headless::HeadlessBackend>());
    auto built = builder.build(create_app_context(EmbeddedAssetTable{}));
    ASSERT_TRUE(built) << built.error();
    auto handle = built->handle();
    auto& backend = static_cast<platform::headless::HeadlessBackend&>(*platform::core_of(handle).backend);
    RecordedReply reply;
    ASSERT_TRUE(dispatch_command(
        make_call(handle, "save_work_document", json_payload({{"name", "a.docx"}, {"bytes", {80, 75}}}), reply)));
    auto answer = reply.wait(backend);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), "Could not export document");
    EXPECT_TRUE(backend.save_panels.empty());
}

// Ending the backend loop first means the panel request is never served; the job answers the
// export error and writes nothing.
TEST_F(WorkDocument, APanelThatCanNeverBeShownFailsTheJob) {
    app.backend().end_loop();
    auto answer = save(pk_bytes(8), "a.docx");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), "Could not export document");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace telva
