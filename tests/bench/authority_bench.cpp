// The capability check of one call, and the main thread's handling of a page's message from its
// head to its answer.
//
// - CheckAllowedCall / CheckRefusedCall: the check of a page that is committed once and called
//   many times, as the bridge does it.
// - CheckOnAFreshPage: the same check with the address parsed anew for every call.
// - RefusedCallFromAddress/<address length>: a refused call, from the decoding of its head to
//   its answer, from a foreign page whose address is short or 1 MiB long. The page is committed
//   (and its address parsed) once, outside the timing; the figures should not depend on the
//   length.
// - RefusedLargeCall: a refused call with a 100 MB body, which is never read.
// - AllowedCallToAnswer: the shell's whole handling of plugin:app|version, from the message's
//   head to the answer's JSON text, in the headless application.
// - BuildCapabilitySet / CreateAppContext: the set of 103 keys with four grants each, and the
//   whole compiled-in context around it, as the start-up's context thread builds them.
#include <benchmark/benchmark.h>

#include <string>

#include "context/capability_set.hpp"
#include "context/create_app_context.hpp"
#include "context/permission_manifests.hpp"
#include "platform/ipc/envelope.hpp"
#include "platform/ipc/router.hpp"
#include "tests/fixtures/test_app.hpp"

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

void BM_CheckOnAFreshPage(benchmark::State& state) {
    for (auto _ : state) {
        const platform::CallOrigin origin{"main", "main", "http://127.0.0.1:8892/documents?id=7"};
        benchmark::DoNotOptimize(authority().check_command_call("save_work_document", origin));
    }
}

// Routes one refused message per iteration and counts its answers.
void route_refused(benchmark::State& state, const platform::PageAddress& page, std::size_t body_size) {
    static const std::string key = platform::make_invocation_key();
    const std::string head = key + page.origin() + "\nw1:J18:save_work_document";
    const std::string body(body_size, ' ');
    const platform::CommandHandler handler;
    std::size_t answers = 0;
    const platform::CommandRoutes routes{key, authority(), {}, handler, {}};
    for (auto _ : state) {
        platform::PageMessage message{{"main", "main", page}, head, [&body] { return body; }};
        platform::route_page_message(routes, message,
                                     platform::CommandReply([&answers](bool, std::string) { ++answers; }));
    }
    if (answers != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a call went unanswered");
}

void BM_RefusedCallFromAddress(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    std::string address = "http://localhost:8892/?";
    address.append(length > address.size() ? length - address.size() : 0, 'a');
    const platform::PageAddress page(address);
    route_refused(state, page, 2);
}

void BM_RefusedLargeCall(benchmark::State& state) {
    const platform::PageAddress page("http://localhost:8892/");
    route_refused(state, page, 100'000'000);
}

void BM_AllowedCallToAnswer(benchmark::State& state) {
    telva::testing::TestApp app;
    const platform::PageAddress page("http://127.0.0.1:8892/");
    const std::string head = app.core().invocation_key + page.origin() + "\nw1:j18:plugin:app|version{}";
    std::size_t answers = 0;
    for (auto _ : state) {
        platform::PageMessage message{{"main", "main", page}, head, {}};
        app.core().handle_page_message(message, platform::CommandReply([&answers](bool resolved, std::string) {
                                           if (resolved) ++answers;
                                       }));
    }
    if (answers != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a call was not answered");
}

void BM_BuildCapabilitySet(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(telva::build_capability_set());
}

void BM_CreateAppContext(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(telva::create_app_context(telva::EmbeddedAssetTable{}));
}

BENCHMARK(BM_CheckAllowedCall);
BENCHMARK(BM_CheckRefusedCall);
BENCHMARK(BM_CheckOnAFreshPage);
BENCHMARK(BM_RefusedCallFromAddress)->Arg(32)->Arg(1 << 20);
BENCHMARK(BM_RefusedLargeCall);
BENCHMARK(BM_AllowedCallToAnswer);
BENCHMARK(BM_BuildCapabilitySet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateAppContext)->Unit(benchmark::kMicrosecond);

}  // namespace
