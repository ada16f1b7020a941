// The process-wide registries of the foundation, in one translation unit so that they are
// built in dependency order, before every other static object, and destroyed after them.
#include "core/src/FileResource"
#include "core/src/FileSystem"
#include "core/src/SharedPtr"

namespace core {

HashMap<uintptr_t, int> g_referenceCounts __attribute__((init_priority(101)));
Array<FileSystem*> g_fileSystems __attribute__((init_priority(102)));
Array<String> g_searchPaths __attribute__((init_priority(103)));
StdFileSystem g_stdFileSystem __attribute__((init_priority(104)));

namespace {

struct MountStdFileSystem
{
    MountStdFileSystem() { FileSystem::mount(&g_stdFileSystem); }
};

MountStdFileSystem s_mountStdFileSystem __attribute__((init_priority(105)));

} // namespace

// Constant-initialised, so resources made during static initialisation can register.
Array<FileResource*> g_fileResources __attribute__((init_priority(106)));

} // namespace core
