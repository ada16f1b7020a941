// Runs a program in its own process group with a given environment and folder, its output
// captured to files, killed with its whole group when it outlives its time.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ProcessOptions
{
    std::vector<std::string> args;          // after the program name
    std::vector<std::string> environment;   // "NAME=value", the whole environment
    std::string directory;                  // working directory
    std::string outputPrefix;               // stdout and stderr go to prefix + ".out"/".err"
    int timeoutSeconds = 30;
    // The most memory the program may take, 0 for no bound: its address space (ulimit -v), or
    // under AddressSanitizer, which reserves terabytes of address space, its resident size
    // (hard_rss_limit_mb, with a small quarantine). Past it an allocation fails, or the
    // sanitizer ends the process.
    int memoryMegabytes = 0;
};

struct ProcessResult
{
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;   // -1 unless the process exited
    int signal = 0;      // the signal that ended it, 0 for none
    std::string out;
    std::string err;
};

ProcessResult runProcess(const std::string& program, const ProcessOptions& options);

// "NAME=value" for the variables of this process that are set, in the order given.
std::vector<std::string> inheritedVariables(const std::vector<std::string>& names);

// PATH, the sanitizer options and Mesa's shader cache: what a child of a test needs of this
// environment.
std::vector<std::string> sanitizerEnvironment();

} // namespace testing_support
