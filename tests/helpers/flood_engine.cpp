// A test engine that writes FLOOD_MEBIBYTES (default 8) MiB to standard output and as much to
// standard error, interleaved, then creates the file named by FLOOD_DONE_FILE and waits for
// end of file on standard input. A reader that stops draining either pipe leaves it blocked
// before the file appears.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

int main() {
    const char* mebibytes_text = std::getenv("FLOOD_MEBIBYTES");
    const long mebibytes = mebibytes_text != nullptr ? std::atol(mebibytes_text) : 8;
    const std::vector<char> chunk(64 * 1024, 'x');
    for (long i = 0; i < mebibytes * 16; ++i) {
        if (!write_all(STDOUT_FILENO, chunk.data(), chunk.size())) return 1;
        if (!write_all(STDERR_FILENO, chunk.data(), chunk.size())) return 1;
    }

    if (const char* done = std::getenv("FLOOD_DONE_FILE")) std::ofstream(done) << "done\n";

    char buffer[256];
    for (;;) {
        const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
        if (count > 0 || (count < 0 && errno == EINTR)) continue;
        return 0;
    }
}
