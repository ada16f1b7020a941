// Looking up a loose file's name through the mount list with the game's archive mounted in
// front of the folder (1,000 entries, none of them the name), as every load of a loose asset
// does; alone, behind a search path, and with a spelling that is not the normal form.
#include "core/src/ArchiveFileSystem"
#include "core/src/FileSystem"
#include "core/src/Platform"
#include "core/src/ScopedPtr"

#include "ScratchDir.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void appendWord(std::string& out, uint32_t word)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(char((word >> shift) & 0xff));
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// The folder made once per run and entered; the archive mounted at the front.
class Fixture
{
public:
    Fixture()
    {
        const int entries = 1000;
        std::string archive("DLA2", 4);
        appendWord(archive, uint32_t(entries));
        const uint32_t data = uint32_t(8 + 20 * entries);
        for (int i = 0; i < entries; ++i) {
            const std::string name = "data/" + std::to_string(i) + ".txt";
            appendWord(archive, core::hashArchivePath(name.c_str(), unsigned(name.size())));
            appendWord(archive, data + uint32_t(i));
            appendWord(archive, 1);
            appendWord(archive, 1);
            appendWord(archive, 0);
        }
        archive.append(size_t(entries), 'x');
        writeFile(m_dir.file("game.dat"), archive);
        core::createDirectory(m_dir.file("textures").c_str(), true);
        core::createDirectory(m_dir.file("lib").c_str(), true);
        writeFile(m_dir.file("textures/wall.tga"), "loose");
        writeFile(m_dir.file("lib/mod.lua"), "return 1");
        core::setCurrentDirectory(m_dir.file("").c_str());
        m_archive.reset(new core::ArchiveFileSystem(m_dir.file("game.dat").c_str()));
        core::FileSystem::mount(m_archive.get(), 0);
        core::FileSystem::addSearchPath("lib");
    }

private:
    ScratchDir m_dir;
    std::unique_ptr<core::ArchiveFileSystem> m_archive;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void lookUp(benchmark::State& state, const char* name)
{
    fixture();
    for (auto _ : state) {
        if (!core::FileSystem::fileExists(name))
            state.SkipWithError("not found");
    }
}

void BM_LooseNameExists(benchmark::State& state)
{
    lookUp(state, "textures/wall.tga");
}
BENCHMARK(BM_LooseNameExists);

void BM_LooseNameOtherSpellingExists(benchmark::State& state)
{
    lookUp(state, "./textures/wall.tga");
}
BENCHMARK(BM_LooseNameOtherSpellingExists);

void BM_LooseNameBehindSearchPath(benchmark::State& state)
{
    lookUp(state, "mod.lua");
}
BENCHMARK(BM_LooseNameBehindSearchPath);

void BM_LooseNameOpen(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        core::ScopedPtr<core::File> file(core::FileSystem::openFile("textures/wall.tga"));
        benchmark::DoNotOptimize(file.get());
    }
}
BENCHMARK(BM_LooseNameOpen);

} // namespace
