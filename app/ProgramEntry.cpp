/*
 * Takes the program from its arguments to its exit code. programMain runs runProgram inside
 * handlers that pass an exception's message to the fatal error path. runProgram collects the
 * arguments, sets the archive's key and mounts it, then fills the application record and enters
 * the run loop, so the archive is in place before a script runs.
 */
#include "app/ProgramEntry.h"

#include "app/Composition.h"
#include "app/ProgramIcon.h"

#include "core/src/ArchiveFileSystem"
#include "core/src/Exception"
#include "host/Application.h"

#include <cstdlib>
#include <cstring>

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Least significant byte first, whatever the host's byte order: 0x11223344 is stored as 44 33 22
// 11.
void storeWord(unsigned char* out, uint32_t word)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(word >> (8 * i));
}

int runProgram(int argc, char** argv)
{
    core::Array<core::String> args;
    collectArguments(argc, argv, args);

    // Declared before the application, so it is destroyed after the record that points to it.
    core::ArchiveFileSystem archive("delvhold2.dat");
    unsigned char key[16];
    getArchiveKey(key);
    archive.setKey(key, sizeof(key));
    core::FileSystem::mount(&archive, 0);

    Application application;
    application.m_args = args;
    application.m_icon = &programIcon();
    application.m_archive = &archive;
    composeApplication(application);
    application.run();
    g_application = nullptr;
    return 0;
}

} // namespace

void collectArguments(int argc, char** argv, core::Array<core::String>& out)
{
    for (int i = 1; i < argc; ++i)
        out.push_back(core::String(argv[i], static_cast<int>(strlen(argv[i]))));
}

void getArchiveKey(unsigned char key[16])
{
    const char* setting = std::getenv("DELVHOLD_ARCHIVE_KEY");
    if (!setting) {
        // Built on the stack at run time from four masked words.
        const uint32_t words[4] = {0x7a1c3e59u ^ 0x13572468u, 0x0d4b86f2u ^ 0x13572468u, 0xc35e9a17u ^ 0x13572468u,
                                   0x62f0d84bu ^ 0x13572468u};
        for (int i = 0; i < 4; ++i)
            storeWord(key + 4 * i, words[i] ^ 0x13572468u);
        return;
    }
    // A variable that is set but empty fails here too. Past this check, index 31 is the highest
    // one the loop reads.
    if (strlen(setting) != 32)
        throw core::Exception("DELVHOLD_ARCHIVE_KEY must be 32 hexadecimal digits");
    for (int i = 0; i < 16; ++i) {
        int high = hexDigit(setting[2 * i]);
        int low = hexDigit(setting[2 * i + 1]);
        if (high < 0 || low < 0)
            throw core::Exception("DELVHOLD_ARCHIVE_KEY must be 32 hexadecimal digits");
        key[i] = static_cast<unsigned char>(high << 4 | low);
    }
}

int programMain(int argc, char** argv)
{
    // By the time a handler runs, unwinding has already destroyed runProgram's application and
    // archive.
    try {
        return runProgram(argc, argv);
    } catch (const core::Exception& e) {
        Application::fatalError(e.getMessage());
    } catch (const std::exception& e) {
        Application::fatalError(e.what());
    }
}
