#include "platform/base/start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/fatal.hpp"
#include "platform/base/thread_name.hpp"

namespace platform {
namespace {

void reopen_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open() takes the lowest free descriptor, which is this one.
            int opened = open("/dev/null", O_RDWR);
            if (opened != fd && opened >= 0) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
}

}  // namespace

int start_main(int /*argc*/, char** /*argv*/, const std::function<void()>& main_routine) {
    reopen_closed_standard_descriptors();
    // A write to a closed pipe, or one beyond the file-size limit, fails with its error
    // (EPIPE, EFBIG) instead of ending the process.
    for (int ignored : IGNORED_SIGNALS) signal(ignored, SIG_IGN);
    // Failure reports call the first thread "main"; the process keeps the executable's name.
    set_current_thread_name("main", KernelName::Keep);
    try {
        main_routine();
    } catch (const FatalError&) {
        return FATAL_EXIT_STATUS;
    } catch (...) {
        // Reported like a fatal error; a failed allocation ends the process in the report.
        report_uncaught_exception();
        return FATAL_EXIT_STATUS;
    }
    return 0;
}

}  // namespace platform
