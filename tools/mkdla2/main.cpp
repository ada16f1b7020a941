// mkdla2 DIR OUT: packs every regular file under DIR into the DLA2 archive OUT. Paths are
// relative to DIR with '/' separators, entries sorted by path, so a folder always gives the
// same bytes. The archive is written to OUT.tmp and renamed into place.
#include "tools/mkdla2/Dla2Writer.h"

#include "core/src/Exception"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Source
{
    std::string path;   // inside the archive
    fs::path file;      // on disk
};

// Resolves links and dots as far as the path exists, so an output that has not been created yet
// can still be compared. If that fails, the path comes back unchanged.
fs::path comparable(const fs::path& path)
{
    std::error_code ec;
    fs::path result = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path : result;
}

std::vector<Source> listSources(const std::string& dir, const std::string& out)
{
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw mkdla2::Error("cannot read folder " + dir + ": " + (ec ? ec.message() : "not a folder"));

    // An output inside DIR must not be packed into itself: for DIR data and OUT data/a.dla, a
    // data/a.dla left by an earlier run is passed over, and so is data/a.dla.tmp.
    const fs::path skipped[] = {comparable(out), comparable(out + ".tmp")};
    std::vector<Source> sources;
    fs::recursive_directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Separate from ec, which ends the walk: an entry whose type cannot be found is only
        // skipped.
        std::error_code kind;
        if (!it->is_regular_file(kind))
            continue;
        fs::path canonical = comparable(it->path());
        if (canonical == skipped[0] || canonical == skipped[1])
            continue;
        sources.push_back({it->path().lexically_relative(dir).generic_string(), it->path()});
    }
    // A walk that broke off halfway ends the loop too, and must not pass for a complete list.
    if (ec)
        throw mkdla2::Error("cannot read folder " + dir + ": " + ec.message());

    // The walk's own order is unspecified. Names compare byte by byte, so "Z" comes before "a".
    std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.path < b.path; });
    return sources;
}

// Two paths of one hash could not be told apart by the reader.
void checkHashes(const std::vector<Source>& sources)
{
    // The pointers refer to the paths inside sources, which stays unchanged while the map lives.
    std::map<uint32_t, const std::string*> seen;
    for (const Source& source : sources) {
        uint32_t hash = mkdla2::hashPath(source.path);
        auto found = seen.find(hash);
        if (found != seen.end()) {
            char text[16];
            snprintf(text, sizeof(text), "0x%08x", hash);
            throw mkdla2::Error("paths '" + *found->second + "' and '" + source.path + "' share the hash " + text);
        }
        seen.emplace(hash, &source.path);
    }
}

std::string readWhole(const Source& source)
{
    std::error_code ec;
    uintmax_t size = fs::file_size(source.file, ec);
    if (ec)
        throw mkdla2::Error("cannot read " + source.file.string() + ": " + ec.message());
    if (size >= static_cast<uintmax_t>(mkdla2::kMaxArchiveSize))
        throw mkdla2::Error(source.file.string() + " is 2 GiB or more");

    FILE* file = fopen(source.file.c_str(), "rb");
    if (!file)
        throw mkdla2::Error("cannot read " + source.file.string() + ": " + strerror(errno));
    std::string content(static_cast<size_t>(size), '\0');
    size_t got = fread(content.data(), 1, content.size(), file);
    // Tries one byte past the expected size: if a file of 10 bytes has grown to 11, fread still
    // gets its 10, and only this shows the change.
    bool more = fgetc(file) != EOF;
    fclose(file);
    if (got != content.size() || more)
        throw mkdla2::Error("cannot read " + source.file.string() + ": it changed while being read");
    return content;
}

// OUT.tmp while it is being written; removed unless it was renamed into place.
class TemporaryOutput
{
public:
    explicit TemporaryOutput(const std::string& out) : m_out(out), m_path(out + ".tmp")
    {
        // When this fails the constructor throws, so the destructor does not run and nothing is
        // removed.
        m_file = fopen(m_path.c_str(), "wb");
        if (!m_file)
            throw mkdla2::Error("cannot write " + m_path + ": " + strerror(errno));
    }

    ~TemporaryOutput()
    {
        if (m_file)
            fclose(m_file);
        if (!m_done)
            remove(m_path.c_str());
    }

    FILE* file() const { return m_file; }

    // Closes before renaming, because the last buffered bytes may fail to be written only then.
    // m_file is cleared before the result is checked, as a stream is gone even after a failed
    // fclose and the destructor must not close it again. m_done is set last, so a throw from
    // either step still gets the temporary file removed.
    void commit()
    {
        int closed = fclose(m_file);
        m_file = nullptr;
        if (closed != 0)
            throw mkdla2::Error("cannot write " + m_path + ": " + strerror(errno));
        if (rename(m_path.c_str(), m_out.c_str()) != 0)
            throw mkdla2::Error("cannot rename " + m_path + " to " + m_out + ": " + strerror(errno));
        m_done = true;
    }

private:
    std::string m_out;
    std::string m_path;
    FILE* m_file = nullptr;
    bool m_done = false;
};

void pack(const std::string& dir, const std::string& out)
{
    std::vector<Source> sources = listSources(dir, out);
    checkHashes(sources);
    // Compared in 64 bits before the count is narrowed to int below. With 20-byte records the
    // limit is reached at about 107 million entries, well inside int's range.
    if (mkdla2::dataStart(static_cast<int64_t>(sources.size())) >= mkdla2::kMaxArchiveSize)
        throw mkdla2::Error("the archive would reach 2 GiB");

    // Opened only after the checks above, so their failures create no file. Declared before the
    // writer, which borrows its FILE; if packing throws, the destructor removes the temporary file
    // and an existing OUT keeps its content.
    TemporaryOutput output(out);
    mkdla2::StreamWriter writer(output.file(), static_cast<int>(sources.size()));
    for (const Source& source : sources)
        writer.add(source.path, readWhole(source));
    writer.finish();
    output.commit();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fputs("usage: mkdla2 DIR OUT\n", stderr);
        return 2;
    }
    // Catching here also guarantees that the stack is unwound, which the removal of the temporary
    // file depends on.
    try {
        pack(argv[1], argv[2]);
        return 0;
    } catch (const core::Exception& e) {
        fprintf(stderr, "mkdla2: %s\n", e.getMessage());
    } catch (const std::exception& e) {
        fprintf(stderr, "mkdla2: %s\n", e.what());
    }
    return 1;
}
