/*
 * Tests the save_company_connection command, which checks the page's text with the same rule as
 * is_valid_connection_file, shows a save panel and writes the text to the chosen path. The fixture
 * launches a TestApp whose scripted panel answers with whatever `chosen` holds, so a test steers
 * each save by assigning it first; the backend records each panel request in save_panels. Refused
 * text answers "Invalid connection file" before any panel appears. Failures after the panel answer
 * "Could not save connection file", and a cancelled panel resolves with null.
 */
#include "src/commands/company_connection.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/fixtures/command_fixture.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace telva {
namespace {

using namespace testing;

// The smallest text the checks accept: the three required keys with nothing more.
const std::string VALID = R"({"format":"wendmark-company-connection","version":2,"connection":{}})";

// A valid file of exactly `size` bytes: an extra key whose text fills up.
std::string valid_of_size(std::size_t size, std::string_view filler = "x") {
    // The first loop adds whole filler units while one more still fits; the second pads with
    // single blanks up to exactly size. For example, if head and tail together took 80 bytes, size
    // were 85 and the filler had 3 bytes, one unit goes in (83 bytes) and two blanks finish it at
    // 85.
    const std::string head = R"({"format":"wendmark-company-connection","version":2,"connection":{},"pad":")";
    const std::string tail = "\"}";
    std::string pad;
    while (head.size() + pad.size() + filler.size() + tail.size() <= size) pad += filler;
    while (head.size() + pad.size() + tail.size() < size) pad += ' ';
    return head + pad + tail;
}

// Builds an object whose connection comes first, followed by the given members, so the version
// cases vary one key while format and connection stay fixed. Key order therefore does not matter
// to the checks.
std::string with(std::string_view member) {
    return std::string(R"({"connection":{"host":"a"},)") + std::string(member) + "}";
}

class CompanyConnection : public ::testing::Test {
protected:
    CompanyConnection() {
        app.launch();
        // The script ignores the request and reads `chosen` at the moment the panel runs, not when
        // the fixture is built.
        app.backend().save_panel_script = [this](const platform::SavePanelRequest&) { return chosen; };
    }

    std::optional<Answer> save(const std::string& contents) {
        return call_command(app, "save_company_connection", nlohmann::json{{"contents", contents}});
    }

    // Members initialize in declaration order, so dir exists before chosen is built from its path.
    // The app is destroyed first, before the folder goes.
    TempDir dir;
    std::optional<std::string> chosen = (dir / "chosen.json").string();
    TestApp app;
};

TEST_F(CompanyConnection, ChecksTheText) {
    const std::string format = R"("format":"wendmark-company-connection")";
    struct Case {
        const char* what;
        std::string contents;
        bool saved;
    };
    // The cases fix the rule. The limit is 16,384 bytes, counted in bytes and not characters. A
    // byte-order mark or a raw NUL is refused, while an escaped NUL is accepted. Format is
    // compared after escapes are decoded and is case-sensitive. Version must be written as the
    // integer 2, so 2.0 and 2e0 are refused. Connection must be an object, and extra keys anywhere
    // are allowed.
    const Case cases[] = {
        {"the smallest valid file", VALID, true},
        {"exactly 16,384 bytes", valid_of_size(16'384), true},
        {"16,385 bytes", valid_of_size(16'385), false},
        {"16,384 bytes of three-byte characters", valid_of_size(16'384, "\xE6\x97\xA5"), true},
        {"16,385 bytes in fewer characters", valid_of_size(16'385, "\xE6\x97\xA5"), false},
        {"empty text", "", false},
        {"only blanks", " \t\r\n", false},
        {"two values", VALID + VALID, false},
        {"two values with a blank", VALID + " {}", false},
        {"trailing text", VALID + "x", false},
        {"trailing comma", VALID + ",", false},
        {"trailing blanks, tabs and line breaks", VALID + " \t\r\n\n", true},
        {"leading blanks", "\n\t " + VALID, true},
        {"a byte-order mark", "\xEF\xBB\xBF" + VALID, false},
        {"a NUL after the value", VALID + std::string(1, '\0'), false},
        {"a NUL and text that is no JSON", VALID + std::string(1, '\0') + "not json", false},
        {"a NUL inside a string",
         R"({"format":"wendmark-company-connection","version":2,"connection":{"a":")" + std::string(1, '\0') + "\"}}",
         false},
        {"an escaped NUL inside a string",
         R"({"format":"wendmark-company-connection","version":2,"connection":{"a":"\u0000"}})", true},
        {"a comment", "/* c */" + VALID, false},
        {"top-level array", "[" + VALID + "]", false},
        {"top-level string", R"("wendmark-company-connection")", false},
        {"top-level number", "2", false},
        {"top-level null", "null", false},
        {"not JSON", R"({"format":"wendmark-company-connection","version":2,"connection":{})", false},
        {"format in capitals", R"({"format":"Wendmark-Company-Connection","version":2,"connection":{}})", false},
        {"format with a blank behind", R"({"format":"wendmark-company-connection ","version":2,"connection":{}})",
         false},
        {"format with another prefix", R"({"format":"acme-company-connection","version":2,"connection":{}})", false},
        {"format shortened", R"({"format":"wendmark-company-connectio","version":2,"connection":{}})", false},
        {"format written with escapes", R"({"format":"wendmark\u002dcompany-connection","version":2,"connection":{}})",
         true},
        {"format a number", R"({"format":27,"version":2,"connection":{}})", false},
        {"format missing", R"({"version":2,"connection":{}})", false},
        {"Format as key", R"({"Format":"wendmark-company-connection","version":2,"connection":{}})", false},
        {"version 2", with(format + R"(,"version":2)"), true},
        {"version 2.0", with(format + R"(,"version":2.0)"), false},
        {"version 2e0", with(format + R"(,"version":2e0)"), false},
        {"version 20e-1", with(format + R"(,"version":20e-1)"), false},
        {"version 3", with(format + R"(,"version":3)"), false},
        {"version -2", with(format + R"(,"version":-2)"), false},
        {"version 1", with(format + R"(,"version":1)"), false},
        {"version 2 beyond 64 bits", with(format + R"(,"version":18446744073709551618)"), false},
        {"version as text", with(format + R"(,"version":"2")"), false},
        {"version null", with(format + R"(,"version":null)"), false},
        {"version true", with(format + R"(,"version":true)"), false},
        {"version missing", with(format), false},
        {"connection empty object", "{" + format + R"(,"version":2,"connection":{}})", true},
        {"connection with members", "{" + format + R"(,"version":2,"connection":{"a":[1,{"b":null}]}})", true},
        {"connection []", "{" + format + R"(,"version":2,"connection":[]})", false},
        {"connection null", "{" + format + R"(,"version":2,"connection":null})", false},
        {"connection text", "{" + format + R"(,"version":2,"connection":"{}"})", false},
        {"connection missing", "{" + format + R"(,"version":2})", false},
        {"additional keys anywhere",
         R"({"x":1,"format":"wendmark-company-connection","y":[],"version":2,)"
         R"("connection":{"z":true},"w":"v"})",
         true},
        {"deep nesting inside",
         "{" + format + R"(,"version":2,"connection":{"deep":)" + std::string(4000, '[') + std::string(4000, ']') +
             "}}",
         true},
    };
    // Each case starts with no file and no recorded panels, so something left by the previous case
    // cannot satisfy its checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "chosen.json");
        app.backend().save_panels.clear();
        auto answer = save(c.contents);
        ASSERT_TRUE(answer);
        if (c.saved) {
            EXPECT_EQ(answer->value, (dir / "chosen.json").string()) << answer->value.dump();
            EXPECT_EQ(read_file(dir / "chosen.json"), c.contents);
        } else {
            // A refusal happens before the panel: no panel was requested and no file was created.
            EXPECT_EQ(answer->error(), "Invalid connection file");
            EXPECT_TRUE(app.backend().save_panels.empty()) << "no panel for a refused text";
            EXPECT_FALSE(std::filesystem::exists(dir / "chosen.json"));
        }
        // The standalone checker must agree with the command's verdict for every case.
        EXPECT_EQ(is_valid_connection_file(c.contents), c.saved);
    }
}

TEST_F(CompanyConnection, TheSavedFileIsTheTextByteForByte) {
    const std::string contents =
        "\r\n  {\r\n\t\"connection\" : { \"name\" : \"\xE6\x97\xA5\xE6\x9C\xAC\", \"esc\": \"\\u00e9\\n\" },\n"
        "  \"version\":2  ,\"format\" :\"wendmark-company-connection\",\"z\":1.50E+3}\n\n";
    // The existing file is longer than the new text and has mode 0664. Reading back exactly the
    // contents shows the file was truncated and not overwritten in place; the mode check shows its
    // permission bits were kept.
    auto existing = dir.write("chosen.json", std::string(20'000, 'o'));
    ASSERT_EQ(chmod(existing.c_str(), 0664), 0);
    auto answer = save(contents);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, existing.string());
    EXPECT_EQ(read_file(existing), contents);
    // Masking with 07777 keeps the permission and special bits and drops the file type bits.
    struct stat info {};
    ASSERT_EQ(stat(existing.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0664u);
}

TEST_F(CompanyConnection, ThePanelOffersTheFileNameAndOneJsonFilter) {
    ASSERT_TRUE(save(VALID));
    ASSERT_EQ(app.backend().save_panels.size(), 1u);
    const auto& panel = app.backend().save_panels[0];
    EXPECT_EQ(panel.default_name, "company-connection.json");
    ASSERT_EQ(panel.filters.size(), 1u);
    EXPECT_EQ(panel.filters[0].name, "JSON");
    EXPECT_EQ(panel.filters[0].extensions, std::vector<std::string>{"json"});
}

// location is what the panel returns, with nullopt meaning a cancel. An empty error means the call
// must resolve with the value in resolved.
TEST_F(CompanyConnection, AnswersOfTheJob) {
    struct Case {
        const char* what;
        std::optional<std::string> location;
        nlohmann::json resolved;  // null: the call is resolved with null
        std::string error;
    };
    // The last path holds the byte 0xFF, which is not UTF-8: the file is still written under the
    // raw byte, while the answered path carries the three bytes EF BF BD, the replacement
    // character, in its place.
    const Case cases[] = {
        {"cancelled", std::nullopt, nullptr, ""},
        {"not a local file", std::string("https://example.com/c.json"), nullptr, "Could not save connection file"},
        {"a file nobody may write", std::string("/proc/version"), nullptr, "Could not save connection file"},
        {"a missing folder", (dir / "missing" / "c.json").string(), nullptr, "Could not save connection file"},
        {"not UTF-8", (dir / "c\xFF.json").string(), dir.path().string() + "/c\xEF\xBF\xBD.json", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chosen = c.location;
        auto answer = save(VALID);
        ASSERT_TRUE(answer);
        if (c.error.empty()) {
            EXPECT_TRUE(answer->resolved) << answer->value.dump();
            EXPECT_EQ(answer->value, c.resolved);
        } else {
            EXPECT_EQ(answer->error(), c.error);
        }
    }
    // Only the file of the last case was created.
    std::vector<std::filesystem::path> files;
    // Listing the folder after all the cases shows that no failing case left a file behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], dir / "c\xFF.json");
    EXPECT_EQ(read_file(files[0]), VALID);
}

TEST_F(CompanyConnection, ANewFileIsCreatedWithOwnerOnlyBits) {
    // Under umask 022 a default new file would get 0644, so expecting 0600 shows that the command
    // asks for owner-only bits itself. The old mask is restored before any ASSERT can leave the
    // test early.
    mode_t old = umask(022);
    auto answer = save(VALID);
    umask(old);
    ASSERT_TRUE(answer);
    struct stat info {};
    ASSERT_EQ(stat((dir / "chosen.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The app is built straight from a Builder with a headless backend rather than through TestApp.
// Even valid text then ends in the save error instead of a panel.
TEST(CompanyConnectionJob, WithoutTheDialogServiceTheJobFails) {
    platform::Builder builder(std::make_unique<platform::headless::HeadlessBackend>());
    auto built = builder.build(create_app_context(EmbeddedAssetTable{}));
    ASSERT_TRUE(built) << built.error();
    auto handle = built->handle();
    // The cast holds only because the backend is the HeadlessBackend handed to the builder above.
    auto& backend = static_cast<platform::headless::HeadlessBackend&>(*platform::core_of(handle).backend);
    RecordedReply reply;
    ASSERT_TRUE(
        dispatch_command(make_call(handle, "save_company_connection", json_payload({{"contents", VALID}}), reply)));
    auto answer = reply.wait(backend);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), "Could not save connection file");
}

}  // namespace
}  // namespace telva
