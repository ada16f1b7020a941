// Restores the process state a test may change: the mount list, the search paths, the current
// directory and the environment.
#pragma once

#include "core/src/Array"
#include "core/src/FileSystem"
#include "core/src/String"

#include <string>
#include <vector>

namespace testing_support {

class StateGuard
{
public:
    StateGuard();
    ~StateGuard();
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;

private:
    core::Array<core::FileSystem*> m_fileSystems;
    core::Array<core::String> m_searchPaths;
    std::string m_directory;
    std::vector<std::string> m_environment;
};

} // namespace testing_support
