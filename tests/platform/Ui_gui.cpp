/*
 * Runs the message box, clipboard, desktop and display device calls against a started toolkit.
 * Every test asserts uiAvailable(), so a machine without a display fails instead of skipping.
 * Boxes are answered by arming setDialogAutoAnswer() before the call, so nobody has to click.
 */
#include "platform/Clipboard.h"
#include "platform/MessageBox.h"
#include "platform/Monitors.h"
#include "platform/Toolkit.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// This binary needs the real toolkit, whatever the environment says.
const bool kUnset = unsetenv("DELVHOLD_HEADLESS") == 0;

} // namespace

TEST(PlatformUi, ToolkitStarts)
{
    // Set during static initialisation, so the variable is gone before a test first asks for the
    // toolkit.
    ASSERT_TRUE(kUnset);
    ASSERT_TRUE(platform::uiAvailable()) << "no display; run under xvfb-run";
    // Asking again must give the same answer once the toolkit runs.
    EXPECT_TRUE(platform::uiAvailable());
}

TEST(PlatformUi, MessageBoxAnswers)
{
    ASSERT_TRUE(platform::uiAvailable());
    struct Case
    {
        int kind;
        const char* answer;
        int result;
    };
    // Closing a box counts as its last button: 1 for kind 0, 2 for kinds 1, 2 and 4, 3 for kind 3.
    const Case cases[] = {
        {0, "ok", 1},     {0, "close", 1},  {1, "ok", 1},  {1, "cancel", 2},     {1, "close", 2},
        {2, "yes", 1},    {2, "no", 2},     {2, "close", 2}, {3, "yes", 1},     {3, "no", 2},
        {3, "cancel", 3}, {3, "close", 3},  {4, "retry", 1}, {4, "cancel", 2},  {4, "close", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " " << c.answer);
        platform::setDialogAutoAnswer(c.answer);
        EXPECT_EQ(platform::messageBox("Caption", "Body with caf\xe9 and <b>no markup</b>", c.kind), c.result);
    }

    // No box for other kinds: the hook stays armed for the next real one.
    platform::setDialogAutoAnswer("no");
    // If kind 7 used up the armed "no", the box on the next line would be left without its answer.
    EXPECT_EQ(platform::messageBox("Caption", "Text", 7), 1);
    EXPECT_EQ(platform::messageBox("Caption", "Text", 2), 2);
}

TEST(PlatformUi, Clipboard)
{
    ASSERT_TRUE(platform::uiAvailable());
    struct Case
    {
        const char* text;
        const char* expected;
    };
    // Valid UTF-8 comes back unchanged; the lone byte E9 comes back as C3 A9.
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
        {"caf\xe9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        platform::setClipboardText(c.text);
        EXPECT_EQ(platform::clipboardText(), c.expected);
    }
    platform::storeClipboard();
}

TEST(PlatformUi, DesktopAndDisplayDevices)
{
    ASSERT_TRUE(platform::uiAvailable());
    int width = 0, height = 0;
    platform::desktopSize(width, height);
    // The display that runs this binary must have exactly this size.
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 1024);

    std::vector<platform::DisplayDevice> devices = platform::displayDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].stateFlags, 0x5u);
}
