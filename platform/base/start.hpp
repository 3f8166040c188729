#pragma once
// The runtime's start routine: what runs between the process entry and the program's main
// routine.

#include <csignal>
#include <functional>

namespace platform {

// The signals that the whole process ignores, so that the writes that would raise them fail
// with an error instead. A child the program starts gets their default actions back.
inline constexpr int IGNORED_SIGNALS[] = {SIGPIPE, SIGXFSZ};

// Makes sure that standard input, output and error are open (a closed one is reopened on
// /dev/null for reading and writing), ignores IGNORED_SIGNALS for the whole process, names the
// first thread "main" for failure reports (its kernel name, the process's, stays), then runs
// `main_routine`. Answers 0 when it returns and 101 when it ends by a
// fatal error or another exception (reported as `report_uncaught_exception` says). The
// arguments are passed on untouched; nothing reads them.
int start_main(int argc, char** argv, const std::function<void()>& main_routine);

}  // namespace platform
