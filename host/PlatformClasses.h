// The Lua classes of the platform: the file systems, file dates, directory watchers, file
// resources, the byte streams, Image, Profiler and MersenneTwister, and math.random over the
// process-wide generator.
#pragma once

#include "core/src/ArchiveFileSystem"
#include "core/src/ByteArrayInputStream"
#include "core/src/ByteArrayOutputStream"
#include "core/src/DirectoryWatcher"
#include "core/src/FileInputStream"
#include "core/src/FileResource"
#include "core/src/FileOutputStream"
#include "core/src/FileSystem"
#include "core/src/Image"
#include "core/src/MersenneTwister"
#include "core/src/Profiler"
#include "core/src/ZLibDecompressorInputStream"
#include "host/ObjectGlue.h"

#include <lua.hpp>

#include <cstdint>

// A file time: 100-ns units since 1601-01-01 UTC, signed.
struct FileDate
{
    int64_t value;
};

template <>
struct ClassTraits<core::FileSystem> : ClassKind<Ownership::Counted>
{
    static constexpr const char* name = "FileSystem";
};

template <>
struct ClassTraits<core::ArchiveFileSystem> : ClassKind<Ownership::Counted, core::FileSystem>
{
    static constexpr const char* name = "ArchiveFileSystem";
};

template <>
struct ClassTraits<core::InputStream> : ClassKind<Ownership::Counted>
{
    static constexpr const char* name = "InputStream";
};

template <>
struct ClassTraits<core::OutputStream> : ClassKind<Ownership::Counted>
{
    static constexpr const char* name = "OutputStream";
};

template <>
struct ClassTraits<core::FileInputStream> : ClassKind<Ownership::Counted, core::InputStream>
{
    static constexpr const char* name = "FileInputStream";
};

template <>
struct ClassTraits<core::FileOutputStream> : ClassKind<Ownership::Counted, core::OutputStream>
{
    static constexpr const char* name = "FileOutputStream";
};

template <>
struct ClassTraits<core::ByteArrayInputStream> : ClassKind<Ownership::Counted, core::InputStream>
{
    static constexpr const char* name = "ByteArrayInputStream";
};

template <>
struct ClassTraits<core::ByteArrayOutputStream> : ClassKind<Ownership::Counted, core::OutputStream>
{
    static constexpr const char* name = "ByteArrayOutputStream";
};

template <>
struct ClassTraits<core::ZLibDecompressorInputStream> : ClassKind<Ownership::Counted, core::InputStream>
{
    static constexpr const char* name = "ZLibDecompressorInputStream";
};

template <>
struct ClassTraits<FileDate> : ClassKind<Ownership::SoleOwner>
{
    static constexpr const char* name = "FileDate";
};

template <>
struct ClassTraits<core::DirectoryWatcher> : ClassKind<Ownership::Counted>
{
    static constexpr const char* name = "DirectoryWatcher";
};

template <>
struct ClassTraits<core::Image> : ClassKind<Ownership::SoleOwner>
{
    static constexpr const char* name = "Image";
};

template <>
struct ClassTraits<core::MersenneTwister> : ClassKind<Ownership::SoleOwner>
{
    static constexpr const char* name = "MersenneTwister";
};

// Classes of functions only: no proxy is ever made of them.
template <>
struct ClassTraits<core::FileResource> : ClassKind<Ownership::Borrowing>
{
    static constexpr const char* name = "FileResource";
};

template <>
struct ClassTraits<core::Profiler> : ClassKind<Ownership::Borrowing>
{
    static constexpr const char* name = "Profiler";
};

// Registers the fifteen classes in their fixed order, then replaces math.random and
// math.randomseed.
void registerPlatformClasses(lua_State* L);

// The method tables, one per class, defined beside their functions.
extern const luaL_Reg kFileSystemFunctions[];
extern const luaL_Reg kArchiveFileSystemFunctions[];
extern const luaL_Reg kFileDateFunctions[];
extern const luaL_Reg kDirectoryWatcherFunctions[];
extern const luaL_Reg kFileResourceFunctions[];
extern const luaL_Reg kInputStreamFunctions[];
extern const luaL_Reg kOutputStreamFunctions[];
extern const luaL_Reg kFileInputStreamFunctions[];
extern const luaL_Reg kFileOutputStreamFunctions[];
extern const luaL_Reg kByteArrayInputStreamFunctions[];
extern const luaL_Reg kByteArrayOutputStreamFunctions[];
extern const luaL_Reg kZLibDecompressorInputStreamFunctions[];
extern const luaL_Reg kImageFunctions[];
extern const luaL_Reg kProfilerFunctions[];
extern const luaL_Reg kMersenneTwisterFunctions[];
extern const luaL_Reg kMathRandomFunctions[];   // random, randomseed

// FileDate.createFromUnixTime's conversion: false when the time has no file time.
bool fileTimeFromUnixTime(double seconds, int64_t& fileTime);
int64_t unixTimeFromFileTime(int64_t fileTime);

// The directory, base name and extension of a path.
void splitPath(const char* path, core::String& dir, core::String& base, core::String& extension);
