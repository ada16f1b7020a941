// The registration of the platform classes, in their fixed order.
#include "host/PlatformClasses.h"

// Builds the platform's part of the Lua API through registerClass, which takes each class's Lua
// name and base from its ClassTraits entry and its methods from the table passed here. The global
// math table is patched last, in place, so its other functions stay.
void registerPlatformClasses(lua_State* L)
{
    static const char* imageProperties[] = {"Width", "Height", nullptr};
    // A class copies its base's functions when it is registered: bases come first.
    registerClass<core::FileSystem>(L, kFileSystemFunctions);
    registerClass<core::ArchiveFileSystem>(L, kArchiveFileSystemFunctions);
    registerClass<core::InputStream>(L, kInputStreamFunctions);
    registerClass<core::OutputStream>(L, kOutputStreamFunctions);
    registerClass<core::FileInputStream>(L, kFileInputStreamFunctions);
    registerClass<core::FileOutputStream>(L, kFileOutputStreamFunctions);
    registerClass<core::ByteArrayInputStream>(L, kByteArrayInputStreamFunctions);
    registerClass<core::ByteArrayOutputStream>(L, kByteArrayOutputStreamFunctions);
    registerClass<core::ZLibDecompressorInputStream>(L, kZLibDecompressorInputStreamFunctions);
    registerClass<FileDate>(L, kFileDateFunctions);
    registerClass<core::DirectoryWatcher>(L, kDirectoryWatcherFunctions);
    registerClass<core::FileResource>(L, kFileResourceFunctions);
    // The one class here with properties; the rest take the null default.
    registerClass<core::Image>(L, kImageFunctions, imageProperties);
    registerClass<core::Profiler>(L, kProfilerFunctions);
    registerClass<core::MersenneTwister>(L, kMersenneTwisterFunctions);

    lua_getglobal(L, "math");
    // A null library name makes luaL_register fill the table on top of the stack. If math is not a
    // table, the patch is skipped and the pop still balances the stack.
    if (lua_istable(L, -1))
        luaL_register(L, nullptr, kMathRandomFunctions);
    lua_pop(L, 1);
}
