/*
 * Exercises the platform layer against the real system: clock, directories, GUIDs, machine
 * information, and the message box and clipboard without a display. Results are compared with what
 * the C library reports where it has an answer, and with fixed texts elsewhere. Tests that change
 * the working directory or the environment declare a StateGuard before doing so.
 */
#include "core/src/Exception"
#include "core/src/Platform"

#include "support/Messages.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <sys/utsname.h>

using testing_support::StateGuard;
using testing_support::TempDir;
using testing_support::messageOf;

TEST(Clock, TicksAreNanosecondsAndSleepWaits)
{
    EXPECT_DOUBLE_EQ(1.0, core::ticksToSeconds(1000000000));
    int64_t start = core::getTicks();
    core::sleep(50);
    // The argument of sleep is in milliseconds: 50 must take at least 0.05 seconds.
    EXPECT_GE(core::ticksToSeconds(core::getTicks() - start), 0.05);
    start = core::getTicks();
    core::sleep(-5);   // returns at once rather than waiting for ever
    EXPECT_LT(core::ticksToSeconds(core::getTicks() - start), 5.0);
}

TEST(CurrentDirectory, RoundTripAndFailure)
{
    StateGuard guard;
    TempDir dir;
    core::setCurrentDirectory(dir.path().c_str());
    // The temporary path may lead through a symbolic link, while the current directory is reported
    // resolved, so the expected path is resolved first. realpath allocates the result, which the
    // test must free.
    char* real = realpath(dir.path().c_str(), nullptr);
    EXPECT_STREQ(real, core::getCurrentDirectory().c_str());
    free(real);
    EXPECT_EQ("Set current directory failed: no/such/dir",
              messageOf([] { core::setCurrentDirectory("no/such/dir"); }));
}

TEST(CreateDirectory, RecursiveMakesEveryMissingLevel)
{
    TempDir dir;
    std::string path = dir.path() + "/one/two/three";
    // Without the recursive flag the call fails because the parent levels do not exist yet.
    EXPECT_FALSE(core::createDirectory(path.c_str(), false));
    EXPECT_TRUE(core::createDirectory(path.c_str(), true));
    EXPECT_TRUE(core::pathExists(path.c_str()));
    // A directory that already exists counts as success in recursive mode but as failure in the
    // plain mode below.
    EXPECT_TRUE(core::createDirectory(path.c_str(), true));
    EXPECT_FALSE(core::createDirectory(path.c_str(), false));
    EXPECT_FALSE(core::createDirectory("", true));
    EXPECT_FALSE(core::createDirectory("", false));
    // The path contains single backslashes, which must act as separators; to the file system
    // itself they would be ordinary characters in a name.
    std::string backslashed = dir.path() + "\\four\\five";
    EXPECT_TRUE(core::createDirectory(backslashed.c_str(), true));
    EXPECT_TRUE(core::pathExists((dir.path() + "/four/five").c_str()));
}

TEST(DocumentsFolder, FailureMessage)
{
    StateGuard guard;
    // All three variables are cleared so that the settings of the machine running the test cannot
    // supply a folder. HOME alone is then enough for the fallback.
    unsetenv("XDG_DOCUMENTS_DIR");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_EQ("Could not get path for user documents folder", messageOf([] { core::getDocumentsFolder(); }));
    setenv("HOME", "/home/player", 1);
    EXPECT_STREQ("/home/player/Documents", core::getDocumentsFolder().c_str());
}

TEST(Guid, FormIsVersionFourLowerCase)
{
    std::string a = core::createGuid().c_str();
    std::string b = core::createGuid().c_str();
    ASSERT_EQ(36u, a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // The dashes split the text into groups of 8, 4, 4, 4 and 12 digits.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ('-', a[i]) << a;
        else
            EXPECT_TRUE(isxdigit(static_cast<unsigned char>(a[i])) && !isupper(static_cast<unsigned char>(a[i]))) << a;
    }
    // Index 14 starts the third group and holds the version. Index 19 starts the fourth, where the
    // variant's leading bits 10 leave only 8, 9, a or b.
    EXPECT_EQ('4', a[14]) << a;
    EXPECT_NE(std::string::npos, std::string("89ab").find(a[19])) << a;
    EXPECT_NE(a, b);
}

TEST(SystemInfo, DescribesThisMachine)
{
    core::SystemInfo info;
    core::getSystemInfo(info);
    struct utsname name;
    ASSERT_EQ(0, uname(&name));
    int major = 0, minor = 0;
    // Only the first two numbers count: a release such as 5.15.0-generic gives 5.15.
    sscanf(name.release, "%d.%d", &major, &minor);
    EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor), info.osVersion.c_str());
    EXPECT_STREQ(name.nodename, info.computerName.c_str());
    EXPECT_GE(info.physicalCpuCount, 1u);
    EXPECT_EQ(0u, info.logicalCpuCount);
    EXPECT_GT(info.pageSize, 0u);
    EXPECT_GT(info.totalMemory, info.freeMemory);
    EXPECT_EQ(0, info.displayDevices.size());   // headless
#if defined(__x86_64__) || defined(__i386__)
    // The x86 CPUID instruction returns the vendor as twelve characters, so the check is limited
    // to those processors.
    EXPECT_EQ(12, info.cpuVendor.length());
#endif
}

TEST(MessageBox, HeadlessAnswersAtOnceWithNullTexts)
{
    testing::internal::CaptureStderr();
    // The answer depends on the third argument but does not just repeat it: 3 gives 3, while 7
    // gives 1.
    EXPECT_EQ(3, core::messageBox(nullptr, nullptr, 3));
    EXPECT_EQ(1, core::messageBox("Caption", "Body", 7));
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string::npos, text.find("Body"));
}

TEST(Clipboard, HeadlessIsEmpty)
{
    core::setClipboard("lost");
    // Without a display the text set above is dropped, and reading gives an empty string rather
    // than an error.
    EXPECT_STREQ("", core::getClipboard().c_str());
}
