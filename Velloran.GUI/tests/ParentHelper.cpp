// Stands in for a launcher: starts the program given on its command line, prints the
// child's process ID and then waits until it is killed.
#include <spawn.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 64;
    }
    pid_t child = 0;
    if (posix_spawn(&child, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
        std::perror("posix_spawn");
        return 65;
    }
    std::printf("%d\n", static_cast<int>(child));
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}
