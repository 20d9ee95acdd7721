#pragma once
// A shell command run to its end, as the tests run their tools.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace rux::tests {

struct CommandRun {
    int status = -1;  // the exit status; -1 when it could not run or did not exit
    std::string out;  // all it wrote on its standard output
};

inline CommandRun runCommand(const std::string& command) {
    CommandRun r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.out.append(buffer, n);
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace rux::tests
