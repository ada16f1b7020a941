// Reading every entry of a 200 MB archive through ArchiveFileSystem, against the same reads
// done straight with stdio and zlib, and through the memory-mapped reader.
#include "core/src/ArchiveFileSystem"
#include "core/src/MemoryMappedArchiveFile"
#include "core/src/ScopedPtr"
#include "tools/mkdla2/Dla2Writer.h"

#include "ScratchDir.h"
#include "Table.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// About 1,600 entries of 50-200 KB: text-like ones that the writer stores compressed and random
// ones that it stores plain. Made once per run, removed at exit.
class Fixture
{
public:
    Fixture()
    {
        m_archive = m_dir.file("bench.dat");

        static const char* const dictionary[] = {
            "the ",   "cellar ", "door ",  "opens ", "onto ",   "a ",     "stair ",  "of ",    "worn ",   "stone ",
            "and ",   "torch ",  "light ", "shows ", "old ",    "marks ", "where ",  "dwarves ", "once ", "delved ",
            "deep ",  "under ",  "hold ",  "\n",     "lantern ", "iron ", "gate ",   "north ", "hall ",   "rune "};
        // The fixed seed repeats the same sizes and contents from run to run, so figures of
        // different runs stay comparable.
        std::mt19937 random(20240601);
        std::uniform_int_distribution<int> sizes(50 * 1024, 200 * 1024);
        std::vector<std::string> contents;
        for (int i = 0; i < 1600; ++i) {
            size_t size = static_cast<size_t>(sizes(random));
            std::string content;
            // The longest dictionary words have 8 characters, so the last one overshoots the size
            // by at most 7. The 16 spare bytes take that without a reallocation, and the resize
            // below cuts the text to length.
            content.reserve(size + 16);
            // Even entries are text and odd ones noise, 800 of each, so the archive mixes both
            // ways of storing.
            if (i % 2 == 0) {
                while (content.size() < size)
                    content += dictionary[random() % (sizeof(dictionary) / sizeof(dictionary[0]))];
                content.resize(size);
                m_paths.push_back("text/" + std::to_string(i) + ".txt");
            } else {
                content.resize(size);
                for (char& c : content)
                    c = static_cast<char>(random());
                m_paths.push_back("noise/" + std::to_string(i) + ".bin");
            }
            // Counts content before compression. All three benchmarks report this total per pass,
            // which makes their byte rates directly comparable.
            m_contentBytes += static_cast<int64_t>(size);
            contents.push_back(std::move(content));
        }

        FILE* out = fopen(m_archive.c_str(), "wb");
        if (!out)
            throw std::runtime_error("cannot write " + m_archive);
        mkdla2::StreamWriter writer(out, static_cast<int>(m_paths.size()));
        for (size_t i = 0; i < m_paths.size(); ++i)
            writer.add(m_paths[i], contents[i]);
        writer.finish();
        // Closing flushes what stdio still buffers; the archive is opened by name right below and
        // has to be complete on disk by then.
        fclose(out);

        // Reads the directory back and keeps copies of the entries, because fs ends with the
        // constructor. The raw baseline takes its offsets, sizes and flags from them, so its timed
        // loop does no path lookup.
        core::ArchiveFileSystem fs(m_archive.c_str());
        for (const std::string& path : m_paths)
            m_entries.push_back(*fs.findEntry(path.c_str()));
    }

    const std::string& archive() const { return m_archive; }
    const std::vector<std::string>& paths() const { return m_paths; }
    const std::vector<core::ArchiveEntry>& entries() const { return m_entries; }
    int64_t contentBytes() const { return m_contentBytes; }

private:
    ScratchDir m_dir;
    std::string m_archive;
    std::vector<std::string> m_paths;
    std::vector<core::ArchiveEntry> m_entries;
    int64_t m_contentBytes = 0;
};

// Built at the first call and shared by the benchmarks after it. Callers fetch it ahead of their
// timed loop, so writing the archive is not measured.
const Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

// Opens a File per entry and frees it at the end of the step, so lookup, opening and closing are
// part of the measured cost. The buffer must hold the largest entry.
void readAllThroughArchive(core::ArchiveFileSystem& fs, const std::vector<std::string>& paths,
                           std::vector<char>& buffer)
{
    for (const std::string& path : paths) {
        core::ScopedPtr<core::File> file(fs.open(path.c_str()));
        file->read(buffer.data(), file->getSize());
        benchmark::DoNotOptimize(buffer.data());
    }
}

// Every entry read with readAll(archive, paths, buffer) per iteration.
template <typename ReadAll>
void readEveryEntry(benchmark::State& state, ReadAll readAll)
{
    const Fixture& f = fixture();
    core::ArchiveFileSystem fs(f.archive().c_str());
    // Exactly the upper bound of the fixture's size distribution, which is inclusive: 204,800
    // bytes.
    std::vector<char> buffer(200 * 1024);
    readAll(fs, f.paths(), buffer);   // warms the page cache
    for (auto _ : state)
        readAll(fs, f.paths(), buffer);
    state.SetBytesProcessed(state.iterations() * f.contentBytes());
}

void ArchiveReadAll(benchmark::State& state)
{
    readEveryEntry(state, readAllThroughArchive);
}

// Builds the mapped file on the stack from its directory entry instead of going through fs.open.
// The entry pointer is dereferenced unchecked, so the paths must be ones the archive holds.
void readAllMapped(core::ArchiveFileSystem& fs, const std::vector<std::string>& paths, std::vector<char>& buffer)
{
    for (const std::string& path : paths) {
        core::MemoryMappedArchiveFile file(path.c_str(), &fs, *fs.findEntry(path.c_str()));
        file.read(buffer.data(), file.getSize());
        benchmark::DoNotOptimize(buffer.data());
    }
}

void ArchiveReadAllMapped(benchmark::State& state)
{
    readEveryEntry(state, readAllMapped);
}

// The floor the archive reader is measured against: seek, read and inflate, with no file objects.
// It throws on a failed step, since a short read would otherwise pass for a fast one.
void readAllRaw(FILE* file, const std::vector<core::ArchiveEntry>& entries, std::vector<char>& stored,
                std::vector<char>& content)
{
    for (const core::ArchiveEntry& entry : entries) {
        if (fseeko(file, static_cast<off_t>(entry.offset), SEEK_SET) != 0)
            throw std::runtime_error("fseeko failed");
        if (entry.flags & core::ArchiveEntry::Compressed) {
            if (fread(stored.data(), 1, entry.storedSize, file) != entry.storedSize)
                throw std::runtime_error("fread failed");
            // Goes in as the room in the output and comes back as the length written, so it has to
            // be set anew for each compressed entry.
            uLongf length = entry.size;
            if (::uncompress(reinterpret_cast<Bytef*>(content.data()), &length,
                             reinterpret_cast<const Bytef*>(stored.data()), entry.storedSize) != Z_OK)
                throw std::runtime_error("uncompress failed");
        } else if (fread(content.data(), 1, entry.size, file) != entry.size) {
            throw std::runtime_error("fread failed");
        }
        benchmark::DoNotOptimize(content.data());
    }
}

void RawZlibBaseline(benchmark::State& state)
{
    const Fixture& f = fixture();
    FILE* file = fopen(f.archive().c_str(), "rb");
    if (!file) {
        state.SkipWithError("cannot open the archive");
        return;
    }
    // The content buffer fits the largest entry exactly; the stored one leaves 56 KB more for the
    // compressed form.
    std::vector<char> stored(256 * 1024), content(200 * 1024);
    readAllRaw(file, f.entries(), stored, content);   // warms the page cache
    for (auto _ : state)
        readAllRaw(file, f.entries(), stored, content);
    state.SetBytesProcessed(state.iterations() * f.contentBytes());
    fclose(file);
}

} // namespace

// Rates go by wall clock, so time spent waiting for the disk counts as well as processor time.
BENCHMARK(ArchiveReadAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ArchiveReadAllMapped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawZlibBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
// The bound is a ratio of rates: against a baseline of 1,000 MB/s, the archive reader has to reach
// 900 MB/s. The mapped reader is compared without a bound.
BENCH_TARGET("ArchiveReadAll", "bytes_per_second", "RawZlibBaseline", bench::atLeast(0.9));
BENCH_COMPARE("ArchiveReadAllMapped", "bytes_per_second", "ArchiveReadAll");
BENCH_FIGURE("RawZlibBaseline", "bytes_per_second");
