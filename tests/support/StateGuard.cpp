/*
 * Takes a snapshot of the process-wide state on construction and puts it back on destruction, so
 * changes made in between don't reach the next test.
 */
#include "support/StateGuard.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace {

std::vector<std::string> snapshotEnvironment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry)
        entries.push_back(*entry);
    return entries;
}

} // namespace

StateGuard::StateGuard()
    : m_fileSystems(core::g_fileSystems), m_searchPaths(core::g_searchPaths), m_environment(snapshotEnvironment())
{
    // With a null buffer getcwd allocates the result, which has to be freed here.
    char* cwd = getcwd(nullptr, 0);
    if (cwd) {
        m_directory = cwd;
        free(cwd);
    }
}

StateGuard::~StateGuard()
{
    core::g_fileSystems = m_fileSystems;
    core::g_searchPaths = m_searchPaths;
    if (!m_directory.empty() && chdir(m_directory.c_str()) != 0)
        fprintf(stderr, "could not restore the current directory %s\n", m_directory.c_str());

    // Clearing everything first removes variables the test added. The loop walks a copy because
    // unsetenv alters environ.
    for (const std::string& entry : snapshotEnvironment()) {
        std::string name = entry.substr(0, entry.find('='));
        unsetenv(name.c_str());
    }
    for (const std::string& entry : m_environment) {
        // Only the first '=' splits, so "A=b=c" restores A as "b=c".
        size_t eq = entry.find('=');
        setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
}

} // namespace testing_support
