// A test engine that does nothing but wait for end of file on standard input.

#include <unistd.h>

#include <cerrno>

int main() {
    char buffer[256];
    for (;;) {
        const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
        if (count > 0 || (count < 0 && errno == EINTR)) continue;
        return 0;
    }
}
