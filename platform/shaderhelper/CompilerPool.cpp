#include "platform/shaderhelper/CompilerPool.h"

#include "platform/Sanitizers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <utility>

namespace shaderhelper {

namespace {

// Whether /proc/meminfo says the machine has the memory to spare for one more helper; true where
// it cannot be read.
bool roomForHelper(long long spareMegabytes)
{
    FILE* info = std::fopen("/proc/meminfo", "r");
    if (!info)
        return true;
    char line[128];
    long long available = -1;
    while (available < 0 && std::fgets(line, sizeof line, info))
        if (std::sscanf(line, "MemAvailable: %lld kB", &available) != 1)
            available = -1;
    std::fclose(info);
    return available < 0 || available / 1024 >= spareMegabytes;
}

// Whether the process's address space is bounded.
[[maybe_unused]] bool boundedAddressSpace()
{
    rlimit bound{};
    return getrlimit(RLIMIT_AS, &bound) == 0 && bound.rlim_cur != RLIM_INFINITY;
}

// The cores this process may run on.
[[maybe_unused]] int cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return int(std::thread::hardware_concurrency());
}

} // namespace

CompilerPool::CompilerPool(CompilerProcess& process, int helpers, long long spareMegabytes)
    : m_spareMegabytes(spareMegabytes)
{
    if (helpers <= 1)
        m_processes.push_back(&process);
    for (int i = 0; helpers > 1 && i < helpers; ++i) {
        m_owned.emplace_back(new CompilerProcess(process.options()));
        m_processes.push_back(m_owned.back().get());
    }
    for (int i = 0; i < int(m_processes.size()); ++i)
        m_threads.emplace_back([this, i] { work(i); });
}

CompilerPool::~CompilerPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_ready.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

CompilerPool::Ticket CompilerPool::submit(std::function<Answer(CompilerProcess&)> check)
{
    auto answer = std::make_shared<std::promise<Answer>>();
    Ticket ticket = answer->get_future().share();
    Job job;
    job.run = [answer, check](CompilerProcess& process) { answer->set_value(check(process)); };
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_ready.notify_all(); // a worker may pass it over: every one looks
    return ticket;
}

CompilerPool::Ticket CompilerPool::checkGlsl(const std::string& name, protocol::CheckGlslMessage stage)
{
    auto message = std::make_shared<protocol::CheckGlslMessage>(std::move(stage));
    return ask(std::string("check\0", 6) + name + '\0' + protocol::encode(*message), [&] {
        return submit([message, name](CompilerProcess& process) {
            Answer a;
            a.passed = process.checkGlsl(name, *message, a.messages, a.text);
            return a;
        });
    });
}

CompilerPool::Ticket CompilerPool::drawGlsl(const std::string& name, const std::string& built,
                                            protocol::DrawGlslMessage stage)
{
    auto message = std::make_shared<protocol::DrawGlslMessage>(std::move(stage));
    return ask(std::string("draw\0", 5) + name + '\0' + built + '\0' + protocol::encode(*message), [&] {
        return submit([message, name, built](CompilerProcess& process) {
            Answer a;
            a.passed = process.drawGlsl(name, built, *message, a.messages, a.answered);
            return a;
        });
    });
}

CompilerPool::Ticket CompilerPool::ask(std::string question, const std::function<Ticket()>& submit)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto asked = m_asked.find(question);
        if (asked != m_asked.end()) {
            const Ticket& ticket = asked->second;
            if (ticket.wait_for(std::chrono::seconds(0)) != std::future_status::ready || ticket.get().passed)
                return ticket;
        }
    }
    Ticket ticket = submit();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_asked[std::move(question)] = ticket;
    return ticket;
}

void CompilerPool::warmUp(const std::function<void(CompilerProcess&)>& job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Ahead of the checks waiting: a helper readies itself before its first.
        for (int i = int(m_processes.size()) - 1; i >= 0; --i)
            m_jobs.push_front(Job{job, i});
    }
    m_ready.notify_all();
}

void CompilerPool::startOver()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_asked.clear();
    }
    for (CompilerProcess* process : m_processes)
        process->startOver();
}

void CompilerPool::rest()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_asked.clear();
        // Behind the checks handed in: each helper ends once it answered its last.
        for (int i = 1; i < int(m_processes.size()); ++i)
            m_jobs.push_back(Job{[](CompilerProcess& process) { process.rest(); }, i, false});
    }
    m_ready.notify_all();
}

int CompilerPool::starts() const
{
    int starts = 0;
    for (const CompilerProcess* process : m_processes)
        starts += process->starts();
    return starts;
}

void CompilerPool::work(int helper)
{
    CompilerProcess& process = *m_processes[size_t(helper)];
    // Whether this worker's helper may run: started by a job since the last rest.
    bool running = false;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            auto mine = m_jobs.end();
            m_ready.wait(lock, [&] {
                if (m_stopping)
                    return true;
                mine = std::find_if(m_jobs.begin(), m_jobs.end(), [&](const Job& j) {
                    return j.helper == helper || (j.helper < 0 && (helper == 0 || running));
                });
                // Another helper starts only for a second check waiting, and with memory to spare:
                // the first serves the rest.
                if (mine == m_jobs.end() && helper > 0 && !running &&
                    std::count_if(m_jobs.begin(), m_jobs.end(), [](const Job& j) { return j.helper < 0; }) > 1 &&
                    roomForHelper(m_spareMegabytes))
                    mine = std::find_if(m_jobs.begin(), m_jobs.end(), [](const Job& j) { return j.helper < 0; });
                return mine != m_jobs.end();
            });
            if (m_stopping)
                return;
            job = std::move(*mine);
            m_jobs.erase(mine);
        }
        if (job.starts && helper > 0 && !running && job.helper == helper && !roomForHelper(m_spareMegabytes))
            continue; // a warm-up the machine has no memory for
        running = job.starts;
        job.run(process);
    }
}

CompilerPool& CompilerPool::shared()
{
#ifdef DELVHOLD_SANITIZED
    // A sanitized helper takes about four times the memory: a sanitized build checks one at a time.
    const int helpers = 1;
#else
    // All cores but two: the game's own thread and the system's run beside them. Each helper beside
    // the first costs the game a thread, its stack and its malloc arena (about 72 MB of address
    // space): a game whose address space is bounded checks on one.
    const int helpers = boundedAddressSpace() ? 1 : std::clamp(cores() - 2, 1, 12);
#endif
    // Never destroyed: a check may still run on a helper's thread while the process ends.
    static CompilerPool* pool = new CompilerPool(CompilerProcess::shared(), helpers);
    return *pool;
}

} // namespace shaderhelper
