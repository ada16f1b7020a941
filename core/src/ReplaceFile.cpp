/*
 * Writes a file through a replacement that takes the place of the target only on commit.
 * replaceFile calls the caller's write function before committing, so when that throws, commit is
 * not reached and the destructor discards the temporary.
 */
#include "core/src/ReplaceFile"

#include "core/src/Exception"
#include "core/src/GamePath"
#include "core/src/Platform"

#include <string>

namespace core {

FileReplacement::FileReplacement(const char* path, const ReplaceOptions& options) : m_path(path), m_options(options)
{
    // Written where the same name's read finds it.
    FILE* handle = m_replacement.begin(GamePath(path).normal().c_str(), options.followLinks);
    if (!handle)
        throw FileOpenFailedException("Failed to open file %s", path);
    m_file.reset(new StdFile(handle, path));
}

// The temporary goes with m_replacement, after its file is closed.
FileReplacement::~FileReplacement() = default;

void FileReplacement::releaseFile()
{
    if (m_file)
        m_file->close();
}

void FileReplacement::commit()
{
    // The file is closed before the swap so that its buffered data belongs to what is put in
    // place.
    m_file->close();
    if (!m_replacement.commit(m_options.sync))
        throw FileWriteFailedException("Write failed on file %s", m_path.c_str());
}

void replaceFile(const char* path, const std::function<void(File&)>& write, const ReplaceOptions& options)
{
    FileReplacement replacement(path, options);
    write(replacement.getFile());
    replacement.commit();
}

} // namespace core
