// The cost of the largest command call: a work document of 2,000,000 bytes sent as a JSON array
// of numbers.
//
// - DispatchSaveWorkDocument: what the main thread spends in dispatch_command (the task runs
//   elsewhere; its panel is cancelled and drained outside the timing).
// - SaveWorkDocumentCallToAnswer: from the call to the answer on the main thread, with a panel
//   that answers at once and the file flushed to the device; beside it PlainWriteFsync, the same
//   bytes written and flushed with plain system calls, and SaveFileReplacing, the shell's own
//   file step alone.
// - TakeBytes: decoding the JSON text into bytes, reported per byte of JSON text.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "src/commands/saved_file.hpp"
#include "tests/fixtures/command_fixture.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace {

using namespace telva::testing;
using Clock = std::chrono::steady_clock;

constexpr std::size_t DOCUMENT_SIZE = 2'000'000;

std::vector<std::uint8_t> document_bytes() {
    std::vector<std::uint8_t> bytes(DOCUMENT_SIZE);
    std::uint32_t state = 12345;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 16);
    }
    bytes[0] = 'P';
    bytes[1] = 'K';
    return bytes;
}

// The page's JSON text of the call, made once.
const std::string& document_call_text() {
    static const std::string text =
        nlohmann::json{{"name", "report.docx"}, {"bytes", byte_array(document_bytes())}}.dump();
    return text;
}

void DispatchSaveWorkDocument(benchmark::State& state) {
    TestApp app;
    app.launch();
    app.backend().save_panel_script = [](const platform::SavePanelRequest&) { return std::optional<std::string>(); };
    const std::string& text = document_call_text();
    for (auto _ : state) {
        RecordedReply reply;
        auto call = make_call(app.handle(), "save_work_document", platform::JsonPayload{text}, reply);
        auto start = Clock::now();
        bool taken = telva::dispatch_command(std::move(call));
        auto stop = Clock::now();
        benchmark::DoNotOptimize(taken);
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        if (!reply.wait(app.backend())) state.SkipWithError("no answer");
    }
    state.counters["json_bytes"] = static_cast<double>(text.size());
}
// A fixed count: each call's task parses the whole text afterwards, which the timing leaves out.
BENCHMARK(DispatchSaveWorkDocument)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

void SaveWorkDocumentCallToAnswer(benchmark::State& state) {
    TempDir dir;
    const std::string target = (dir / "report.docx").string();
    TestApp app;
    app.launch();
    app.backend().save_panel_script = [&](const platform::SavePanelRequest&) {
        return std::optional<std::string>(target);
    };
    const std::string& text = document_call_text();
    for (auto _ : state) {
        RecordedReply reply;
        auto call = make_call(app.handle(), "save_work_document", platform::JsonPayload{text}, reply);
        auto start = Clock::now();
        telva::dispatch_command(std::move(call));
        auto answer = reply.wait(app.backend());
        auto stop = Clock::now();
        if (!answer || !answer->resolved) state.SkipWithError("the save failed");
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DOCUMENT_SIZE));
}
BENCHMARK(SaveWorkDocumentCallToAnswer)->UseManualTime()->Unit(benchmark::kMillisecond);

void PlainWriteFsync(benchmark::State& state) {
    TempDir dir;
    const std::string target = (dir / "report.docx").string();
    const auto bytes = document_bytes();
    for (auto _ : state) {
        int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::size_t written = 0;
        while (fd >= 0 && written < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        if (fd < 0 || written != bytes.size() || fsync(fd) != 0 || close(fd) != 0) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DOCUMENT_SIZE));
}
BENCHMARK(PlainWriteFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

void SaveFileReplacing(benchmark::State& state) {
    TempDir dir;
    const auto target = dir / "report.docx";
    const auto bytes = document_bytes();
    for (auto _ : state) {
        if (!telva::save_file_replacing(target, bytes, telva::Flush::ToDevice)) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DOCUMENT_SIZE));
}
BENCHMARK(SaveFileReplacing)->Unit(benchmark::kMillisecond)->UseRealTime();

void TakeBytes(benchmark::State& state) {
    const std::string& text = document_call_text();
    // The reader and its parsed value are made and released outside the timing.
    std::optional<platform::ArgumentReader> reader;
    for (auto _ : state) {
        state.PauseTiming();
        reader.reset();
        reader.emplace("save_work_document", platform::JsonPayload{text});
        state.ResumeTiming();
        auto bytes = reader->take_bytes("bytes");
        if (!bytes || bytes->size() != DOCUMENT_SIZE) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(bytes);
    }
    // Throughput in bytes of JSON text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(TakeBytes)->Unit(benchmark::kMillisecond);

}  // namespace
