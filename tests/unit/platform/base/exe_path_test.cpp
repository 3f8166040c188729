// The executable-path rule: refused through a symbolic link, otherwise canonical.

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/exe_path.hpp"

namespace fs = std::filesystem;

namespace {

class ExePath : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "exe-path-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // The folder itself must be free of links for the cases below to mean anything.
        m_root = fs::canonical(pattern);
        // root/real/app/quor-next            the executable
        // root/real/app/link-to-exe          -> quor-next
        // root/link-to-real                  -> real
        // root/outer                         -> real
        // root/real/inner                    -> app
        fs::create_directories(m_root / "real" / "app" / "sub");
        std::ofstream(m_root / "real" / "app" / "quor-next") << "binary";
        fs::create_symlink("quor-next", m_root / "real" / "app" / "link-to-exe");
        fs::create_directory_symlink("real", m_root / "link-to-real");
        fs::create_directory_symlink("real", m_root / "outer");
        fs::create_directory_symlink("app", m_root / "real" / "inner");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    fs::path m_root;
};

std::string link_text(const fs::path& link) {
    return "the executable's path contains a symbolic link: " + link.string();
}

TEST_F(ExePath, RefusesThePathThroughTheFirstLinkFromTheExecutableUpwards) {
    struct Case {
        fs::path started_as;
        fs::path first_link;
    };
    const Case cases[] = {
        // The executable itself is a link.
        {m_root / "real" / "app" / "link-to-exe", m_root / "real" / "app" / "link-to-exe"},
        // A folder above it is one.
        {m_root / "link-to-real" / "app" / "quor-next", m_root / "link-to-real"},
        // Two links: the one nearer the executable is named.
        {m_root / "outer" / "inner" / "quor-next", m_root / "outer" / "inner"},
        // A link passed through by "..": the system follows it, so it counts.
        {m_root / "link-to-real" / "app" / "sub" / ".." / "quor-next", m_root / "link-to-real"},
    };
    for (const Case& c : cases) {
        auto resolved = platform::resolve_executable_path(c.started_as);
        ASSERT_FALSE(resolved.has_value()) << c.started_as << " gave " << resolved.value();
        EXPECT_EQ(resolved.error(), link_text(c.first_link)) << c.started_as;
    }
}

TEST_F(ExePath, APlainPathIsMadeCanonical) {
    const fs::path executable = m_root / "real" / "app" / "quor-next";
    const fs::path cases[] = {
        executable,
        m_root / "real" / "." / "app" / "sub" / ".." / "quor-next",
        // Relative to the working folder.
        fs::relative(executable, fs::current_path()),
    };
    for (const fs::path& started_as : cases) {
        auto resolved = platform::resolve_executable_path(started_as);
        ASSERT_TRUE(resolved.has_value()) << started_as << ": " << resolved.error();
        EXPECT_EQ(*resolved, executable) << started_as;
    }
}

TEST_F(ExePath, AMissingExecutableIsAnError) {
    auto resolved = platform::resolve_executable_path(m_root / "real" / "app" / "gone");
    ASSERT_FALSE(resolved.has_value());
    EXPECT_TRUE(resolved.error().ends_with("(os error 2)")) << resolved.error();
}

TEST(CurrentExecutablePath, IsThisProgramAndStaysTheSame) {
    const auto first = platform::current_executable_path();
    if (first) {
        EXPECT_EQ(*first, fs::canonical("/proc/self/exe"));
    } else {
        // Only when this test binary was itself started through a link.
        EXPECT_TRUE(first.error().starts_with("the executable's path contains a symbolic link: ")) << first.error();
    }
    EXPECT_EQ(platform::current_executable_path(), first);
}

}  // namespace
