/*
 * Starts xdg-open without waiting for it; a detached thread collects the child's exit status.
 */
#include "platform/Desktop.h"

#include "platform/Toolkit.h"

#include <cerrno>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace platform {

void openUrl(const std::string& text)
{
    if (!uiAvailable())
        return;
    std::string program = "xdg-open";
    std::vector<char> argument(text.begin(), text.end());
    argument.push_back('\0');
    char* argv[] = {&program[0], argument.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        return;
    // Until it is waited for, a finished child stays as a zombie. The wait is repeated when a
    // signal interrupts it.
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace platform
