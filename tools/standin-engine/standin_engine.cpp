// The stand-in engine: a small HTTP server that takes the place of quor-next-server during
// development and in tests. It is not the product's engine; it answers only what the shell and
// the loader page need of one.
//
// Listens on 127.0.0.1 at the port in PORT (default 8892) and answers:
//   GET /api/health    200 {"status":"ok"}
//   GET /api/language  {"locale": ...} from <vault>/.quor/language.json ("en" when that file
//                      cannot be read or has no "locale"), readable from any origin, so the
//                      loader page on its own scheme can read it
//   GET /              a plain page saying that this is the stand-in engine, or the content
//                      of the file named by STANDIN_ENGINE_PAGE
//   anything else      404
// The vault is QUOR_VADE_VAULT when set, else $HOME/Documents/quor-next-vault.
// When STANDIN_ENGINE_LOG names a file, one line "<method> <path>" is appended to it for every
// request, before the request is answered.
// Ends when its standard input reaches end of file, as the shell's engine does when the shell
// goes away.

#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

constexpr int DEFAULT_PORT = 8892;
constexpr const char* HOST = "127.0.0.1";

constexpr const char* STANDIN_PAGE =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head><meta charset=\"utf-8\"><title>Wendmark Telva engine (stand-in)</title></head>\n"
    "<body>\n"
    "<h1>Wendmark Telva engine (stand-in)</h1>\n"
    "<p>This is the stand-in engine used for development and tests, not the real engine.</p>\n"
    "</body>\n"
    "</html>\n";

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

std::filesystem::path vault_folder() {
    if (auto vault = env("QUOR_VADE_VAULT")) return *vault;
    return std::filesystem::path(env("HOME").value_or("")) / "Documents" / "quor-next-vault";
}

// The "locale" member of the vault's language file as it stands there, or "en".
nlohmann::json current_locale() {
    auto text = read_text(vault_folder() / ".quor" / "language.json");
    if (!text) return "en";
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("locale")) return "en";
    return parsed["locale"];
}

class RequestLog {
public:
    explicit RequestLog(std::optional<std::string> path) : m_path(std::move(path)) {}

    void record(const httplib::Request& request) {
        if (!m_path) return;
        std::lock_guard lock(m_mutex);
        std::ofstream out(*m_path, std::ios::app);
        out << request.method << ' ' << request.path << '\n';
    }

private:
    std::optional<std::string> m_path;
    std::mutex m_mutex;
};

std::optional<int> parse_port(const std::string& text) {
    int port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc{} || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
    return port;
}

}  // namespace

int main() {
    int port = DEFAULT_PORT;
    if (auto text = env("PORT")) {
        auto parsed = parse_port(*text);
        if (!parsed) {
            std::fprintf(stderr, "standin engine: PORT is not a port number: %s\n", text->c_str());
            return 2;
        }
        port = *parsed;
    }
    const auto page_file = env("STANDIN_ENGINE_PAGE");
    RequestLog log(env("STANDIN_ENGINE_LOG"));

    httplib::Server server;
    server.set_pre_routing_handler([&log](const httplib::Request& request, httplib::Response&) {
        log.record(request);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/api/health", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"status":"ok"})", "application/json");
    });
    server.Get("/api/language", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Access-Control-Allow-Origin", "*");
        response.set_content(nlohmann::json{{"locale", current_locale()}}.dump(), "application/json");
    });
    server.Get("/", [&page_file](const httplib::Request&, httplib::Response& response) {
        if (!page_file) {
            response.set_content(STANDIN_PAGE, "text/html; charset=utf-8");
            return;
        }
        auto page = read_text(*page_file);
        if (!page) {
            response.status = 500;
            response.set_content("cannot read " + *page_file + "\n", "text/plain");
            return;
        }
        response.set_content(*page, "text/html; charset=utf-8");
    });

    // A restarted engine must bind again at once, while connections of the one before still
    // linger in TIME_WAIT.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (!server.bind_to_port(HOST, port)) {
        std::fprintf(stderr, "standin engine: cannot listen on %s:%d\n", HOST, port);
        return 1;
    }

    // The end of standard input is the signal to stop. The server ignores a stop that comes
    // before it runs, so the watcher waits for that (or for listening to have failed) first.
    std::atomic<bool> listening_over{false};
    std::thread stdin_watch([&server, &listening_over] {
        char buffer[256];
        for (;;) {
            ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            break;
        }
        while (!server.is_running() && !listening_over) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server.stop();
    });

    std::fprintf(stderr, "standin engine: listening on http://%s:%d\n", HOST, port);
    bool listened = server.listen_after_bind();
    listening_over = true;
    stdin_watch.join();
    return listened ? 0 : 1;
}
