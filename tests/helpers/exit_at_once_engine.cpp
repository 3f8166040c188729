// A test engine that writes "out" to standard output and "err" to standard error and ends at
// once with status 3.

#include <unistd.h>

int main() {
    (void)!write(STDOUT_FILENO, "out", 3);
    (void)!write(STDERR_FILENO, "err", 3);
    return 3;
}
