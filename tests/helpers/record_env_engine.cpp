// A test engine that records what it was started with: writes its environment, arguments and
// open descriptors to the file named by RECORD_ENV_FILE (made visible at once, by renaming),
// then reads standard input to end of file and appends "stdin-eof" to that file.
//
// Record lines: "env NAME=VALUE", "arg TEXT", "fd N".

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    // Listed before anything else is opened, and without the listing's own descriptor.
    std::vector<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const int fd = std::atoi(entry->d_name);
            if (fd != own) fds.push_back(fd);
        }
        closedir(dir);
    }

    const char* target = std::getenv("RECORD_ENV_FILE");
    if (target != nullptr) {
        const std::string temporary = std::string(target) + ".partial";
        {
            std::ofstream out(temporary, std::ios::binary);
            for (char** entry = environ; *entry != nullptr; ++entry) out << "env " << *entry << "\n";
            for (int i = 0; i < argc; ++i) out << "arg " << argv[i] << "\n";
            for (int fd : fds) out << "fd " << fd << "\n";
        }
        std::rename(temporary.c_str(), target);
    }

    char buffer[256];
    for (;;) {
        const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
        if (count > 0) continue;
        if (count < 0 && errno == EINTR) continue;
        break;
    }

    if (target != nullptr) {
        std::ofstream out(target, std::ios::binary | std::ios::app);
        out << "stdin-eof\n";
    }
    return 0;
}
