// The language check over large files of 64 MiB: how long one read takes, and how much the
// process's peak resident memory grows during it (peak_rss_growth_kB, measured from a reset of
// the peak just before the read).
//
// - Nested: {"d": [[[ ... ]]], "locale": "ja"}, half of the file opening brackets.
// - Blanks: {"locale":"ja"} with the rest of the file blanks before and after it.
// - LongString: one member whose string value fills the file.
//
// And the watcher's poll of a valid Japanese file of 1 GiB that has not changed since the
// previous poll, which must not read it again (goal: under 50 us a poll).

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "src/language.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace {

constexpr std::size_t FILE_SIZE = 64u << 20;

// Writes `count` copies of `c` without holding them in memory at once.
void repeat(std::ofstream& out, char c, std::size_t count) {
    const std::string block(1u << 16, c);
    for (; count >= block.size(); count -= block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out.write(block.data(), static_cast<std::streamsize>(count));
}

enum class Shape { Nested, Blanks, LongString };

const std::filesystem::path& language_file(Shape shape) {
    static telva::testing::TempDir dir;
    static const std::filesystem::path paths[] = {dir / "nested.json", dir / "blanks.json", dir / "string.json"};
    const auto& path = paths[static_cast<int>(shape)];
    if (std::filesystem::exists(path)) return path;
    std::ofstream out(path, std::ios::binary);
    switch (shape) {
    case Shape::Nested: {
        const std::string head = R"({"d":)", tail = R"(,"locale":"ja"})";
        const std::size_t depth = (FILE_SIZE - head.size() - tail.size()) / 2;
        out << head;
        repeat(out, '[', depth);
        repeat(out, ']', depth);
        out << tail;
        break;
    }
    case Shape::Blanks: {
        const std::string value = R"({"locale":"ja"})";
        repeat(out, ' ', (FILE_SIZE - value.size()) / 2);
        out << value;
        repeat(out, '\n', (FILE_SIZE - value.size()) / 2);
        break;
    }
    case Shape::LongString: {
        const std::string head = R"({"locale":"ja","s":")", tail = "\"}";
        out << head;
        repeat(out, 'x', FILE_SIZE - head.size() - tail.size());
        out << tail;
        break;
    }
    }
    return path;
}

long status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::stol(line.substr(std::string_view(field).size()));
    return -1;
}

// Resets the peak resident size to the current one (Linux clear_refs, value 5).
void reset_peak() {
    int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!write(fd, "5", 1);
    close(fd);
}

void BM_ReadIsJapanese(benchmark::State& state) {
    const auto& path = language_file(static_cast<Shape>(state.range(0)));
    long growth = 0;
    for (auto _ : state) {
        reset_peak();
        const long before = status_kb("VmRSS:");
        bool japanese = telva::read_is_japanese(path);
        growth = std::max(growth, status_kb("VmHWM:") - before);
        if (!japanese) state.SkipWithError("the file should read as Japanese");
        benchmark::DoNotOptimize(japanese);
    }
    state.counters["peak_rss_growth_kB"] = static_cast<double>(growth);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
}
BENCHMARK(BM_ReadIsJapanese)
    ->ArgName("shape")
    ->Arg(static_cast<int>(Shape::Nested))
    ->Arg(static_cast<int>(Shape::Blanks))
    ->Arg(static_cast<int>(Shape::LongString))
    ->Unit(benchmark::kMillisecond);

constexpr std::size_t LARGE_FILE_SIZE = 1u << 30;

// The file, read once: the watcher's first poll, after which it is remembered (once its last
// change lies far enough behind the read). Benchmark calls the body several times; the file is
// made and read only at the first.
const telva::LanguageFileRead& first_poll_of_large_file(const std::filesystem::path& path) {
    static const telva::LanguageFileRead first = [&] {
        const std::string value = R"({"locale":"ja"})";
        {
            std::ofstream out(path, std::ios::binary);
            repeat(out, ' ', LARGE_FILE_SIZE - value.size());
            out << value;
        }
        std::this_thread::sleep_for(telva::LANGUAGE_FILE_SETTLED + std::chrono::milliseconds(50));
        telva::LanguageFileRead last;
        last.is_japanese = telva::read_is_japanese(path, last);
        return last;
    }();
    return first;
}

void BM_PollUnchangedLargeFile(benchmark::State& state) {
    static telva::testing::TempDir dir;
    const auto path = dir / "large.json";
    telva::LanguageFileRead last = first_poll_of_large_file(path);
    if (!last.is_japanese || !last.stamp) {
        state.SkipWithError("the file should read as Japanese and be remembered");
        return;
    }
    for (auto _ : state) {
        bool japanese = telva::read_is_japanese(path, last);
        if (!japanese) state.SkipWithError("the file should read as Japanese");
        benchmark::DoNotOptimize(japanese);
    }
}
BENCHMARK(BM_PollUnchangedLargeFile)->Unit(benchmark::kMicrosecond);

}  // namespace
