/*
 * Checks how start-up input is read: command-line arguments are copied without the program name,
 * and a 16-byte key comes from an environment variable or, when that is unset, from a built-in
 * value.
 */
#include "app/ProgramEntry.h"
#include "support/Messages.h"
#include "support/StateGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(ProgramEntryTest, ArgumentsArriveWhole)
{
    std::string longArgument(150, 'x');
    char program[] = "delvhold";
    char flag[] = "-x";
    char words[] = "two words";
    char utf8[] = "\xc3\xa4\xe2\x82\xac";
    char* argv[] = {program, flag, words, longArgument.data(), utf8, nullptr};
    core::Array<core::String> args;
    // argv[0] is the program, so argc 5 gives four entries and argv[1] lands in args[0].
    collectArguments(5, argv, args);
    ASSERT_EQ(args.size(), 4);
    EXPECT_STREQ(args[0].c_str(), "-x");
    EXPECT_STREQ(args[1].c_str(), "two words");
    EXPECT_EQ(args[2].length(), 150);
    EXPECT_STREQ(args[3].c_str(), utf8);
}

TEST(ProgramEntryTest, ArchiveKeySetting)
{
    testing_support::StateGuard guard;
    unsigned char key[16];
    unsetenv("DELVHOLD_ARCHIVE_KEY");
    getArchiveKey(key);
    unsigned char builtIn[16];
    memcpy(builtIn, key, sizeof(key));

    setenv("DELVHOLD_ARCHIVE_KEY", "00112233445566778899aabbccddeeFF", 1);
    getArchiveKey(key);
    // Each byte repeats one digit, so byte 10 is "aa", 170, and the upper-case "FF" gives 255 at
    // byte 15.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(key[i], i * 0x11) << i;
    EXPECT_NE(memcmp(key, builtIn, sizeof(key)), 0);

    // The last value has the right length but ends in g.
    for (const char* bad : {"", "0011", "00112233445566778899aabbccddeeffaa", "00112233445566778899aabbccddeefg"}) {
        setenv("DELVHOLD_ARCHIVE_KEY", bad, 1);
        EXPECT_EQ(testing_support::messageOf([&] { getArchiveKey(key); }),
                  "DELVHOLD_ARCHIVE_KEY must be 32 hexadecimal digits")
            << "'" << bad << "'";
    }
}

} // namespace
