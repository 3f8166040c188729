#pragma once
// The runtime's start routine: what runs between the process entry and the program's main
// routine.

#include <functional>

namespace platform {

// Makes sure that standard input, output and error are open (a closed one is reopened on
// /dev/null for reading and writing), ignores SIGPIPE for the whole process, names the first
// thread "main", then runs `main_routine`. Answers 0 when it returns and 101 when it ends by a
// fatal error or another exception (reported as `report_uncaught_exception` says). The
// arguments are passed on untouched; nothing reads them.
int start_main(int argc, char** argv, const std::function<void()>& main_routine);

}  // namespace platform
