/*
 * Checks how exceptions and debugPrint format, keep and shorten their text. Messages are built
 * from a printf-style format when the exception is made and read back through the base class.
 * Debug output is caught by a DebugCapture, which has to exist before the print.
 */
#include "core/src/Debug"
#include "core/src/Exception"

#include "support/DebugCapture.h"

#include <gtest/gtest.h>

#include <string>

TEST(Exception, MessageIsReadBackAtTheCatchSite)
{
    try {
        throw core::FileNotFoundException("File not found: %s", "x.lua");
    } catch (const core::Exception& e) {
        EXPECT_STREQ("File not found: x.lua", e.getMessage());
    }
}

TEST(Exception, ASecondExceptionLeavesTheFirstIntact)
{
    try {
        throw core::FileReadFailedException("Read failed on file %s", "a.bin");
    } catch (const core::Exception& e) {
        core::Exception other("something else %d", 42);
        // The copy is made while another exception with its own text is alive. A message buffer
        // shared between objects would show "something else 42" in all three checks.
        core::Exception copy = e;
        EXPECT_STREQ("Read failed on file a.bin", e.getMessage());
        EXPECT_STREQ("Read failed on file a.bin", copy.getMessage());
        EXPECT_STREQ("something else 42", other.getMessage());
    }
}

TEST(Exception, LongMessagesAreCut)
{
    std::string text(3000, 'm');
    core::Exception e("%s", text.c_str());
    // Of 3000 characters 2047 are left, which is 2048 less one for the terminating zero.
    EXPECT_EQ(2047u, std::string(e.getMessage()).size());
}

TEST(Exception, FamilyMessages)
{
    EXPECT_STREQ("XAudio2 error in CreateSourceVoice", engine::Exception_XA2Error("CreateSourceVoice").getMessage());
    EXPECT_STREQ("D3DError - CreateTexture failed: D3DERR_OUTOFVIDEOMEMORY",
                 d3d::Exception_D3DError("CreateTexture failed", "D3DERR_OUTOFVIDEOMEMORY").getMessage());
    EXPECT_STREQ("Direct3D DLL not found", d3d::Exception_Direct3DNotFound().getMessage());
    // Without a format the message is an empty string and not null.
    EXPECT_STREQ("", core::Exception().getMessage());
    try {
        // Thrown as the derived type and caught as the base, so the fixed text must survive
        // without the handler knowing the type.
        throw d3d::Exception_Direct3DInvalid();
    } catch (const core::Exception& e) {
        EXPECT_STREQ("Direct3D DLL is invalid", e.getMessage());
    }
}

TEST(DebugPrint, ReachesTheSinkAndCutsLongText)
{
    testing_support::DebugCapture capture;
    debugPrint("WARNING! %s %d\n", "value", 3);
    EXPECT_EQ("WARNING! value 3\n", capture.text());
    capture.clear();
    std::string text(9000, 'd');
    debugPrint("%s", text.c_str());
    // The limit is larger than for exceptions: 9000 characters are cut to 8191, or 8192 less the
    // terminating zero.
    EXPECT_EQ(8191u, capture.text().size());
}
