/*
 * Checks the platform calls with the toolkit switched off by the environment, and the conversion
 * to UTF-8. Without a toolkit, sizes are zero, lists are empty, clipboard text is dropped, and a
 * message box prints one line to stderr and returns a fixed answer for its kind. An installed
 * handler replaces that output; since it is process-wide, the test that installs one also removes
 * it.
 */
#include "platform/Clipboard.h"
#include "platform/MessageBox.h"
#include "platform/Monitors.h"
#include "platform/Toolkit.h"
#include "platform/Utf8.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// The unit binary never starts the toolkit, also when run by hand.
const bool kHeadless = setenv("DELVHOLD_HEADLESS", "1", 1) == 0;

struct Call
{
    std::string caption, text;
    // No test passes this kind, so a handler that was never called shows up.
    int kind = -100;
} g_lastCall;

int recordingHandler(const char* caption, const char* text, int kind)
{
    // Copies both strings, so the record does not depend on the caller's pointers.
    g_lastCall = {caption, text, kind};
    // No box result in these tests is 42, so seeing it proves that the handler's return value was
    // passed on.
    return 42;
}

} // namespace

TEST(PlatformUiHeadless, NoToolkit)
{
    ASSERT_TRUE(kHeadless);
    EXPECT_FALSE(platform::uiAvailable());
    // Starting at -1 proves that the call writes the zeros.
    int width = -1, height = -1;
    platform::desktopSize(width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_TRUE(platform::displayDevices().empty());

    platform::setClipboardText("lost");
    EXPECT_EQ(platform::clipboardText(), "");
    platform::storeClipboard();
}

TEST(PlatformUiHeadless, MessageBoxWritesToStderrAndDismisses)
{
    struct Case
    {
        int kind;
        int result;
        const char* output;
    };
    // The results equal those of closing the real box. Kinds outside 0 to 4 print nothing and
    // return 1.
    const Case cases[] = {
        {0, 1, "Title: Body text\n"}, {1, 2, "Title: Body text\n"}, {2, 2, "Title: Body text\n"},
        {3, 3, "Title: Body text\n"}, {4, 2, "Title: Body text\n"}, {5, 1, ""},
        {7, 1, ""},                   {-1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        testing::internal::CaptureStderr();
        int result = platform::messageBox("Title", "Body text", c.kind);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.output);
        EXPECT_EQ(result, c.result);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::messageBox("", "", 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ": \n");
}

TEST(PlatformUiHeadless, HandlerReplacesTheBox)
{
    EXPECT_EQ(platform::setMessageBoxHandler(recordingHandler), nullptr);
    testing::internal::CaptureStderr();
    // Kind 7 would show no box, yet the handler still gets it.
    EXPECT_EQ(platform::messageBox("Caption", "Text", 7), 42);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_lastCall.caption, "Caption");
    EXPECT_EQ(g_lastCall.text, "Text");
    EXPECT_EQ(g_lastCall.kind, 7);

    // Each call returns the handler it replaces; nullptr brings the stderr line back.
    EXPECT_EQ(platform::setMessageBoxHandler(nullptr), recordingHandler);
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::messageBox("Caption", "Text", 1), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Caption: Text\n");
}

TEST(PlatformUiHeadless, ToUtf8ReadsCp1252)
{
    struct Case
    {
        // Strings rather than char pointers, so that the last case can hold an embedded NUL.
        std::string in, out;
    };
    // One invalid sequence makes the input count as CP1252, byte by byte. The literal after \x81
    // is split because the escape would otherwise take in the "b".
    const Case cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},   // valid UTF-8 stays
        {"caf\xe9", "caf\xc3\xa9"},
        {"\x80\x8a\x9f\xff", "\xe2\x82\xac\xc5\xa0\xc5\xb8\xc3\xbf"},
        {"a\x81" "b\x8d\x8f\x90\x9d", "a?b????"},                    // bytes CP1252 leaves undefined
        {"\xc3", "\xc3\x83"},                                       // a cut UTF-8 sequence
        {std::string("z\0\xe9", 3), std::string("z\0\xc3\xa9", 4)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::toUtf8(c.in), c.out) << c.in;
}
