// The stand-in engine as the loader page and the end-to-end tests see it: its answers over
// HTTP, its request log, a page of the test's own, and its end when standard input closes.

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fixtures/temp_dir.hpp"

extern char** environ;

namespace telva {
namespace {

using testing::read_file;
using testing::TempDir;

// A loopback port that nothing listens on right now.
int unused_port() {
    // Binding to port zero makes the kernel choose a free loopback port, which getsockname reads
    // back; the socket is closed at once so that the engine can bind that port itself.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

struct Answer {
    // Zero is left in place whenever curl_easy_perform fails, for example on a refused connection;
    // ready() and the exit tests count on that to tell an engine that is not listening.
    long status = 0;  // 0: no HTTP answer at all
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
};

// curl may hand over the body in several chunks, so each is appended; returning the full size
// tells curl the whole chunk was taken, and a smaller number would end the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// curl calls this once per header line, the status line and the closing blank line included; those
// have no colon and are skipped. A repeated header keeps only its last value.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* out) {
    std::string line(data, size * count);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto value = line.substr(colon + 1);
        // Example: "Content-Type: text/html\r\n" gives the name "content-type" and the value
        // "text/html".
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
    }
    return size * count;
}

// Each call takes a fresh handle. `method` goes out through CURLOPT_CUSTOMREQUEST, so a DELETE
// reaches the log as well. NOPROXY "*" keeps a proxy set in the environment away from loopback,
// and the timeout stops one request from hanging a test.
Answer http_get(int port, const std::string& path, const char* method = "GET") {
    Answer answer;
    CURL* curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(curl);
    return answer;
}

// The engine with its standard input on a pipe that the test holds.
class Engine {
public:
    // The child gets the test's own environment minus each name in `env`, then the entries of
    // `env` that are not empty. An empty value therefore removes a variable, so
    // {"QUOR_VADE_VAULT", ""} unsets it. `entries` must outlive `envp`, whose pointers lead into
    // it.
    explicit Engine(std::map<std::string, std::string> env) : m_port(unused_port()) {
        env["PORT"] = std::to_string(m_port);
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            if (!env.contains(name)) entries.push_back(entry);
        }
        for (const auto& [name, value] : env)
            if (!value.empty()) entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);

        int in[2];
        // When the pipe cannot be made, m_pid and m_stdin stay -1: no engine starts, and ready()
        // later returns false.
        if (pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both pipe ends are close-on-exec; dup2 onto descriptor 0 gives the child only the read
        // end, as its standard input. Standard error goes to /dev/null.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string binary = STANDIN_ENGINE_BINARY;
        char* argv[] = {binary.data(), nullptr};
        if (posix_spawn(&m_pid, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its read end, so m_stdin holds the last write end and closing it gives
        // the engine end of file.
        close(in[0]);
        m_stdin = in[1];
    }

    // Closing standard input first lets the engine end by itself; it is killed and reaped only if
    // it is still running after wait_for_exit.
    ~Engine() {
        close_stdin();
        if (m_pid > 0 && !wait_for_exit()) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    int port() const { return m_port; }

    // Waits until the engine answers its health path; false when it never does.
    bool ready() const {
        // 500 tries 20 ms apart give about ten seconds. Any HTTP answer counts, and each probe
        // lands in the engine's request log.
        for (int i = 0; i < 500; ++i) {
            if (http_get(m_port, "/api/health").status != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void close_stdin() {
        if (m_stdin >= 0) close(m_stdin);
        m_stdin = -1;
    }

    // The exit status once the engine has ended, or none when it is still running after a
    // generous wait (a guard against a hang, not a measure of speed).
    std::optional<int> wait_for_exit() {
        // 1500 rounds of 20 ms are about thirty seconds. A death by signal is reported as 128 plus
        // the signal, so SIGKILL (9) gives 137. Clearing m_pid keeps the destructor from waiting
        // again.
        for (int i = 0; i < 1500; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

private:
    int m_port;
    pid_t m_pid = -1;
    int m_stdin = -1;
};

// The number of readiness probes varies, so the log is checked by its first line and by its tail.
// The engine writes each line before it answers, so the log can be read straight after the last
// request.
TEST(StandinEngine, AnswersTheLoaderPagesPathsAndLogsEveryRequest) {
    TempDir dir;
    auto log = dir / "requests.log";
    Engine engine({{"QUOR_VADE_VAULT", (dir / "vault").string()}, {"STANDIN_ENGINE_LOG", log.string()}});
    ASSERT_TRUE(engine.ready());

    auto health = http_get(engine.port(), "/api/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(nlohmann::json::parse(health.body, nullptr, false), nlohmann::json({{"status", "ok"}}));

    auto page = http_get(engine.port(), "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Wendmark Telva engine (stand-in)</title>"), std::string::npos);
    EXPECT_NE(page.headers["content-type"].find("text/html"), std::string::npos);

    // Only exact paths are routed: "/api" and "/api/health/x" do not match "/api/health", and the
    // engine serves no files.
    for (const char* path : {"/api", "/api/health/x", "/index.html", "/nothing"})
        EXPECT_EQ(http_get(engine.port(), path).status, 404) << path;

    // The log holds one line per request, the readiness probes included, query left out.
    http_get(engine.port(), "/api/language?x=1");
    http_get(engine.port(), "/api/health", "DELETE");
    std::string lines = read_file(log);
    EXPECT_TRUE(lines.starts_with("GET /api/health\n")) << lines;
    EXPECT_TRUE(
        lines.ends_with("GET /\nGET /api\nGET /api/health/x\nGET /index.html\nGET /nothing\n"
                        "GET /api/language\nDELETE /api/health\n"))
        << lines;
}

// One engine serves every case, and it reads the language file again on each request. Rewriting
// the file between requests is therefore enough to switch cases.
TEST(StandinEngine, ReportsTheVaultsLanguageToAnyOrigin) {
    TempDir dir;
    Engine engine({{"QUOR_VADE_VAULT", (dir / "vault").string()}});
    ASSERT_TRUE(engine.ready());
    struct Case {
        std::optional<std::string> file;  // content of .quor/language.json, or no file
        nlohmann::json locale;
    };
    const Case cases[] = {
        {std::nullopt, "en"},           {R"({"locale":"ja"})", "ja"}, {R"({"locale":"fr-CA","other":1})", "fr-CA"},
        {R"({"language":"ja"})", "en"}, {"not json", "en"},           {R"(["ja"])", "en"},
        {R"({"locale":""})", ""},  // passed on as it stands; the page decides what it means
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.value_or("(no file)"));
        // The file is removed first so that the no-file case really finds none.
        std::filesystem::remove(dir / "vault/.quor/language.json");
        if (c.file) dir.write("vault/.quor/language.json", *c.file);
        auto answer = http_get(engine.port(), "/api/language");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.headers["access-control-allow-origin"], "*");
        EXPECT_EQ(nlohmann::json::parse(answer.body, nullptr, false), nlohmann::json({{"locale", c.locale}}));
    }
}

TEST(StandinEngine, FindsTheVaultBelowHomeWithoutTheVariable) {
    TempDir dir;
    dir.write("home/Documents/quor-next-vault/.quor/language.json", R"({"locale":"ja"})");
    // The empty value drops QUOR_VADE_VAULT from the engine's environment, so the vault is looked
    // for under HOME.
    Engine engine({{"HOME", (dir / "home").string()}, {"QUOR_VADE_VAULT", ""}});
    ASSERT_TRUE(engine.ready());
    EXPECT_EQ(nlohmann::json::parse(http_get(engine.port(), "/api/language").body, nullptr, false),
              nlohmann::json({{"locale", "ja"}}));
}

TEST(StandinEngine, ServesTheTestsOwnPageAtTheRoot) {
    TempDir dir;
    auto page = dir.write("page.html", "<!DOCTYPE html><title>probe page</title>");
    Engine engine({{"STANDIN_ENGINE_PAGE", page.string()}});
    ASSERT_TRUE(engine.ready());
    EXPECT_EQ(http_get(engine.port(), "/").body, "<!DOCTYPE html><title>probe page</title>");
    // The page file is read on each request, so its new content shows without a restart.
    dir.write("page.html", "changed");
    EXPECT_EQ(http_get(engine.port(), "/").body, "changed");
}

TEST(StandinEngine, EndsWhenStandardInputCloses) {
    Engine engine({});
    ASSERT_TRUE(engine.ready());
    engine.close_stdin();
    EXPECT_EQ(engine.wait_for_exit(), 0);
    // Status 0 means that nothing answered any more.
    EXPECT_EQ(http_get(engine.port(), "/api/health").status, 0);
}

// Standard input closes before the server may be running. The watcher has to wait until the server
// runs or listening fails, or the stop would be lost and the engine would not end.
TEST(StandinEngine, EndsEvenWhenStandardInputClosesBeforeItListens) {
    Engine engine({});
    engine.close_stdin();
    EXPECT_EQ(engine.wait_for_exit(), 0);
}

}  // namespace
}  // namespace telva
