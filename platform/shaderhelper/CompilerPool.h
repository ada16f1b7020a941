// GLSL stages checked on several helpers at once: a renderer's start hands in every stage it
// builds before it waits for the first answer, so that the driver's trials, each on one thread
// of its own helper, run side by side. A pool of one helper is the CompilerProcess the game's other
// compiles use; a larger one has CompilerProcesses of its own, bounded and walled alike, so that
// those compiles never wait behind its checks. Its first helper always serves; another starts only
// while two checks wait and the machine has memory to spare for it (MemAvailable of that many MB).
#pragma once

#include "platform/shaderhelper/CompilerProcess.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shaderhelper {

class CompilerPool
{
public:
    static constexpr long long kSpareMegabytes = 2048;

    // CompilerProcess::checkGlsl's or drawGlsl's answer.
    struct Answer {
        bool passed = false;
        std::string messages;
        std::string text;
        bool answered = true; // of a drawGlsl
    };
    using Ticket = std::shared_future<Answer>;

    // One helper: process itself; more: as many of process's options.
    CompilerPool(CompilerProcess& process, int helpers, long long spareMegabytes = kSpareMegabytes);
    ~CompilerPool();
    CompilerPool(const CompilerPool&) = delete;
    CompilerPool& operator=(const CompilerPool&) = delete;

    // The check of the stage on the first helper that is free. The same stage asked again before
    // the next rest shares the first's answer, unless that one failed.
    Ticket checkGlsl(const std::string& name, protocol::CheckGlslMessage stage);

    // The build of the Direct3D 9 layer's stage on the first helper that is free.
    Ticket drawGlsl(const std::string& name, const std::string& built, protocol::DrawGlslMessage stage);

    // Runs job once on each helper, before the checks handed in after it that helper takes; the
    // caller does not wait.
    void warmUp(const std::function<void(CompilerProcess&)>& job);

    // CompilerProcess::startOver on every helper.
    void startOver();

    // Ends each helper but the first, on its own thread, once it answered the checks handed in
    // before: their memory is freed, and the next checks start them again. The caller does not
    // wait.
    void rest();

    int helpers() const { return int(m_processes.size()); }
    // Helpers started so far, by all.
    int starts() const;

    // The game's own, around CompilerProcess::shared(): a helper for each core the process may run
    // on but two, at least one and at most twelve (one in a sanitized build, or under an
    // address-space bound).
    static CompilerPool& shared();

private:
    struct Job {
        std::function<void(CompilerProcess&)> run;
        int helper = -1;    // the helper it is for; -1: any
        bool starts = true; // whether it may start the helper (a rest does not)
    };
    void work(int helper);
    Ticket submit(std::function<Answer(CompilerProcess&)> check);
    // The ticket of the same question asked before, still waiting or passed; or a new one.
    Ticket ask(std::string question, const std::function<Ticket()>& submit);

    std::vector<CompilerProcess*> m_processes;
    std::vector<std::unique_ptr<CompilerProcess>> m_owned;
    long long m_spareMegabytes;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Job> m_jobs;
    std::map<std::string, Ticket> m_asked; // since the last rest
    bool m_stopping = false;
};

} // namespace shaderhelper
