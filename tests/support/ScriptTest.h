// The process harness: a temporary folder with its own boot script (loose files and/or
// delvhold2.dat), the real executable started in it with a clean environment, and what came out.
#pragma once

#include "support/Dla2Builder.h"
#include "support/ProcessRunner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Matches of part in text, overlapping ones included.
inline int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

struct ScriptRun
{
    testing_support::ProcessResult process;
    std::string log;   // the crash log under the default names, "" when none

    int exitCode() const { return process.exitCode; }
    const std::string& out() const { return process.out; }
    const std::string& err() const { return process.err; }
};

inline std::ostream& operator<<(std::ostream& os, const ScriptRun& run)
{
    os << "exit code " << run.process.exitCode;
    if (run.process.signal)
        os << ", signal " << run.process.signal;
    if (run.process.timedOut)
        os << ", timed out";
    return os << "\n--- stdout\n" << run.process.out << "\n--- stderr\n" << run.process.err << "\n--- log\n" << run.log;
}

// One temporary folder to run the executable in; kept, and its path printed, when the case fails.
class ScriptFolder
{
public:
    void write(const std::string& path, const std::string& contents) { dir.write(path, contents); }

    // The file at source (a path outside the folder) written to path.
    void copyFrom(const std::string& source, const std::string& path)
    {
        std::ifstream in(source, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        write(path, text.str());
    }

    void writeArchive(const testing_support::Dla2Builder& archive) { archive.writeTo(dir.file("delvhold2.dat")); }

    // "DLA2" with no entries.
    void writeEmptyArchive() { writeArchive(testing_support::Dla2Builder()); }

    // The sample game packed into the archive by the real packer with the product's shaders
    // under "shaders/gl" and "shaders/d3d9", as tools/dev.sh game packs it.
    testing_support::ProcessResult packSampleGame()
    {
        namespace fs = std::filesystem;
        testing_support::TempDir tree;
        fs::copy(SAMPLE_DIR, tree.path(), fs::copy_options::recursive);
        fs::create_directories(tree.file("shaders"));
        for (const char* renderer : {"gl", "d3d9"})
            fs::copy(std::string(SAMPLE_DIR) + "/../shaders/" + renderer, tree.file(std::string("shaders/") + renderer),
                     fs::copy_options::recursive);
        testing_support::ProcessOptions pack;
        pack.args = {tree.path(), path("delvhold2.dat")};
        pack.environment = testing_support::sanitizerEnvironment();
        pack.outputPrefix = path("pack");
        return testing_support::runProcess(MKDLA2_PATH, pack);
    }

    // The crash log in the folder's documents, "" when there is none.
    std::string crashLog(const std::string& company = "My Company", const std::string& application = "My Application")
    {
        return dir.read("Documents/" + company + "/" + application + "/delvhold.log");
    }

    std::string crashLogPath(const std::string& company = "My Company",
                             const std::string& application = "My Application")
    {
        return dir.file("Documents/" + company + "/" + application + "/delvhold.log");
    }

    // Starts delvhold (or program) in the folder with PATH, HOME = the folder, DELVHOLD_HEADLESS=1,
    // LC_ALL=C and the sanitizers' settings; no XDG_* and no DISPLAY. extra adds or replaces
    // variables ("NAME=value"); withHome false leaves HOME out. The bound is for a hang: on a busy
    // machine a start that draws on llvmpipe or compiles shaders takes tens of seconds.
    // memoryMegabytes bounds the program's memory (ProcessOptions), 0 for no bound.
    ScriptRun run(const std::vector<std::string>& args = {}, const std::vector<std::string>& extra = {},
                  bool withHome = true, int timeoutSeconds = 120, int memoryMegabytes = 0)
    {
        testing_support::ProcessOptions bounded = options(args, extra, withHome, timeoutSeconds, "run");
        bounded.memoryMegabytes = memoryMegabytes;
        return finish(testing_support::runProcess(started(), bounded));
    }

    // One start per argument list, all at once, as run starts them (each with its own output
    // files); returns when every one has ended.
    std::vector<ScriptRun> runTogether(const std::vector<std::vector<std::string>>& argsEach, int timeoutSeconds = 120)
    {
        std::vector<testing_support::ProcessResult> results(argsEach.size());
        std::vector<std::thread> starts;
        const std::string program = started();
        for (size_t i = 0; i < argsEach.size(); ++i) {
            testing_support::ProcessOptions each = options(argsEach[i], {}, true, timeoutSeconds, "run" + std::to_string(i));
            starts.emplace_back([&results, i, each, program] { results[i] = testing_support::runProcess(program, each); });
        }
        for (std::thread& start : starts)
            start.join();
        std::vector<ScriptRun> runs;
        for (const testing_support::ProcessResult& result : results)
            runs.push_back(finish(result));
        return runs;
    }

    std::string path(const std::string& relative) const { return dir.file(relative); }

    // The program run() starts; empty for the built delvhold.
    std::string program;
    std::string read(const std::string& relative) const { return dir.read(relative); }

private:
    std::string started() const { return program.empty() ? std::string(DELVHOLD_PATH) : program; }

    testing_support::ProcessOptions options(const std::vector<std::string>& args, const std::vector<std::string>& extra,
                                            bool withHome, int timeoutSeconds, const std::string& output)
    {
        testing_support::ProcessOptions options;
        options.args = args;
        options.directory = dir.path();
        options.outputPrefix = dir.file(output);
        options.timeoutSeconds = timeoutSeconds;
        options.environment = testing_support::sanitizerEnvironment();
        if (withHome)
            options.environment.push_back("HOME=" + dir.path());
        options.environment.push_back("DELVHOLD_HEADLESS=1");
        options.environment.push_back("LC_ALL=C");
        for (const std::string& variable : extra) {
            std::string name = variable.substr(0, variable.find('=') + 1);
            std::vector<std::string>& env = options.environment;
            for (auto it = env.begin(); it != env.end();)
                it = it->compare(0, name.size(), name) == 0 ? env.erase(it) : it + 1;
            env.push_back(variable);
        }
        return options;
    }

    ScriptRun finish(const testing_support::ProcessResult& process)
    {
        ScriptRun result;
        result.process = process;
        result.log = crashLog();
        EXPECT_TRUE(result.process.started) << "could not start " << started();
        EXPECT_FALSE(result.process.timedOut) << "timed out\n" << result;
        return result;
    }

    testing_support::TempDir dir;
};
