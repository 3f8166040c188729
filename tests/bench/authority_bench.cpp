// The capability check of one call, and the decoding of a call's envelope on the main thread.
#include <benchmark/benchmark.h>

#include "context/capability_set.hpp"
#include "context/create_app_context.hpp"
#include "context/permission_manifests.hpp"
#include "platform/ipc/envelope.hpp"

namespace {

const platform::CommandAuthority& authority() {
    static const platform::CommandAuthority instance(telva::build_permission_manifests(),
                                                     *telva::build_capability_set(), telva::make_app_origin());
    return instance;
}

void BM_CheckAllowedCall(benchmark::State& state) {
    const platform::CallOrigin origin{"main", "main", "http://127.0.0.1:8892/documents?id=7"};
    for (auto _ : state) benchmark::DoNotOptimize(authority().check_command_call("save_work_document", origin));
}

void BM_CheckRefusedCall(benchmark::State& state) {
    const platform::CallOrigin origin{"main", "main", "http://localhost:8892/"};
    for (auto _ : state) benchmark::DoNotOptimize(authority().check_command_call("save_work_document", origin));
}

void BM_DecodeEnvelopeOfALargeCall(benchmark::State& state) {
    const std::string key = platform::make_invocation_key();
    const std::string header = R"({"key":")" + key + R"(","cmd":"save_work_document"})";
    const std::string args(7'000'000, ' ');
    for (auto _ : state) {
        state.PauseTiming();
        std::string message = header + "\n" + args;
        state.ResumeTiming();
        benchmark::DoNotOptimize(platform::decode_envelope(key, std::move(message), std::nullopt));
    }
}

BENCHMARK(BM_CheckAllowedCall);
BENCHMARK(BM_CheckRefusedCall);
BENCHMARK(BM_DecodeEnvelopeOfALargeCall)->Unit(benchmark::kMicrosecond);

}  // namespace
