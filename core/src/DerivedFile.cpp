/*
 * Reads and writes files derived from a source file, and works out their names. Writing goes
 * through a FileReplacement that is filled and then committed, and an Exception on the way becomes
 * false or a warning. ProvenFile reads a whole file and splits it into a record and a body; its
 * caller then asks holds whether that record matches the current one.
 */
#include "core/src/DerivedFile"

#include "core/src/Debug"
#include "core/src/Exception"
#include "core/src/FileSystem"
#include "core/src/GamePath"
#include "core/src/Platform"
#include "core/src/ReplaceFile"
#include "platform/Files.h"

#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace core {

bool readDerivedFile(const char* name, int64_t mostBytes, std::vector<uint8_t>& bytes)
{
    int64_t length = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> file(platform::openFile(GamePath(name).normal().c_str(), "rb", length),
                                               fclose);
    if (!file || length > mostBytes)
        return false;
    bytes.resize(size_t(length));
    // The file must hold exactly the measured length: too few bytes fail the count, and one more
    // fails the EOF test. On false the vector may be resized and partly filled.
    return fread(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() && fgetc(file.get()) == EOF;
}

std::unique_ptr<FileReplacement> replaceMakingFolder(const char* name)
{
    const String folder = FileSystem::getPath(GamePath(name).normal().c_str());
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            return std::unique_ptr<FileReplacement>(new FileReplacement(name));
        } catch (const Exception&) {
            // Tried again even when the folder is there by now: another writer (a second start of
            // the game) may have made it since the first try.
            if (attempt > 0 || folder.isEmpty() || !createDirectory(folder.c_str(), true))
                break;
        }
    }
    return nullptr;
}

bool writeDerivedFile(const char* name, const Array<uint8_t>& bytes)
{
    std::unique_ptr<FileReplacement> replacement = replaceMakingFolder(name);
    if (!replacement)
        return false;
    try {
        replacement->getFile().write(bytes.data(), static_cast<int>(bytes.size()));
        replacement->commit();
        return true;
    } catch (const Exception&) {
        return false;
    }
}

std::string folderKey(const String& folder)
{
    std::string where = GamePath(folder).normal().c_str();
    // A relative folder is keyed under the current directory, so "cache" seen from /a and later
    // from /b gives two keys, /a/cache and /b/cache.
    if (where.empty() || where[0] != '/')
        where = std::string(FileSystem::getCurrentDirectory().c_str()) + "/" + where;
    return where;
}

void writeDerivedFileOrWarn(const char* name, const Array<uint8_t>& bytes, const char* what)
{
    if (writeDerivedFile(name, bytes))
        return;
    const String folder = FileSystem::getPath(name);
    static std::set<std::string> warned;
    // insert gives false for a key already in the set, so a failing folder warns once for each
    // value of what, however many files in it fail.
    if (warned.insert(std::string(what) + "\n" + folderKey(folder)).second)
        debugPrint("WARNING! Could not write %s %s (no more warnings for %s)\n", what, name,
                   folder.isEmpty() ? "." : folder.c_str());
}

String derivedSourceName(const char* source)
{
    return GamePath(source).normal();
}

String derivedFileName(const char* source, const char* suffix)
{
    const FoundFile found = FileSystem::find(source);
    const GamePath where(found ? found.name : String(source));
    if (where.namesFolder() || where.normal().isEmpty() || !foundInGame(source, found))
        return String();
    String name = FileSystem::stripExtension(where.normal().c_str());
    // The suffix is appended as it stands, so it has to bring its own dot.
    name.append(suffix);
    return name;
}

bool ProvenFile::read(const char* name, int64_t mostBytes)
{
    // Cleared first, so a failed read leaves an empty record and no body from an earlier file.
    // m_body points into m_bytes and holds only until the next read.
    m_record = DerivedRecord();
    m_body = nullptr;
    m_bodyBytes = 0;
    // Read where it is written, never a copy the archive serves.
    return readDerivedFile(name, mostBytes, m_bytes) &&
           readProvenRecord(m_bytes.data(), m_bytes.size(), m_record, &m_body, &m_bodyBytes);
}

bool ProvenFile::holds(const DerivedRecord& current) const
{
    return sameRecord(m_record, current);
}

void writeProvenFile(const char* name, const DerivedRecord& record, const void* body, size_t bodyBytes,
                     const char* what)
{
    writeDerivedFileOrWarn(name, writeProvenRecord(record, body, bodyBytes), what);
}

} // namespace core
