// A game folder for start-after-start tests: the working folder while it lives, below a base
// folder ("" for the default), with its sources loose or, as the only copy, in an archive.
#pragma once

#include "core/src/ArchiveFileSystem"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "support/DebugCapture.h"
#include "support/Dla2Builder.h"
#include "support/TempDir.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class GameFolder
{
public:
    explicit GameFolder(const std::string& base)
        : m_dir(makeTempBelow<TempDir>(base)), m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(m_dir->path());
    }
    ~GameFolder()
    {
        unmountArchive();
        std::filesystem::current_path(m_previous);
    }
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;

    void writeLoose()
    {
        for (const auto& source : sources)
            m_dir->write(source.first, source.second);
    }
    // The sources in a new archive, mounted in place of the last.
    void writeArchive()
    {
        Dla2Builder builder;
        for (const auto& source : sources)
            builder.add(source.first, source.second);
        const std::string file = builder.writeTo(m_dir->file("delvhold2-" + std::to_string(++m_archives) + ".dat"));
        unmountArchive();
        m_archive = std::make_unique<core::ArchiveFileSystem>(file.c_str());
        core::FileSystem::mount(m_archive.get(), 0);
    }
    bool archived() const { return m_archive != nullptr; }

    const TempDir& dir() const { return *m_dir; }

    std::map<std::string, std::string> sources;

protected:
    std::unique_ptr<TempDir> m_dir;

private:
    void unmountArchive()
    {
        if (m_archive)
            core::FileSystem::unmount(m_archive.get());
        m_archive.reset();
    }

    std::filesystem::path m_previous;
    std::unique_ptr<core::ArchiveFileSystem> m_archive;
    int m_archives = 0;
};

// What one start did: the work it counted (conversions, compiles or checks), the helper processes
// it started, its warnings of one kind, the errors of its loads and the diagnostic output.
struct Start
{
    int work = 0;
    int helperStarts = 0;
    int warnings = 0;
    std::vector<std::string> errors;
    std::string debug;
};

// Runs a load of a start, keeping its error in the start's errors.
inline void keepError(Start& start, const std::function<void()>& load)
{
    try {
        load();
    } catch (const core::Exception& e) {
        start.errors.push_back(e.getMessage());
    }
}

// One start into result: its loads run under a capture of the diagnostic output; work and
// helperStarts are what the counters grew by (helpers may be empty), warnings the lines that hold
// warning.
inline void measureStart(Start& result, const std::function<int()>& work, const std::function<int()>& helpers,
                         const char* warning, const std::function<void()>& loads)
{
    DebugCapture debug;
    const int worked = work();
    const int started = helpers ? helpers() : 0;
    loads();
    result.work = work() - worked;
    result.helperStarts = helpers ? helpers() - started : 0;
    result.warnings = debug.count(warning);
    result.debug = debug.text();
}

} // namespace testing_support
