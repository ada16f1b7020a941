// Dialog templates byte for byte, the UTF-16 texts, and the records of a dialog.
#include "core/src/Dialog"

#include "support/Strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using testing_support::hexBytes;

namespace {

// Takes exactly length() bytes from data(), so a template that reports too short or too long a
// length already fails the byte comparison.
std::vector<uint8_t> bytes(const core::DialogTemplate& t)
{
    return std::vector<uint8_t>(t.data(), t.data() + t.length());
}

// Writes each unit low byte first, as the template stores it. The array from toUtf16 includes the
// terminating zero unit, so even an empty text gives two bytes here.
std::vector<uint8_t> utf16(const char* text)
{
    core::Array<char16_t> units = core::toUtf16(text);
    std::vector<uint8_t> out;
    for (int i = 0; i < units.size(); ++i) {
        out.push_back(uint8_t(units[i]));
        // The cast keeps the low eight bits of what is left: 0x20AC gives AC from the line before
        // and 20 from this one.
        out.push_back(uint8_t(units[i] >> 8));
    }
    return out;
}

// WS_CAPTION 0x00C00000 | DS_CENTER 0x0800 | DS_SETFONT 0x40.
const char* const kHeader = "40 08 C0 00 00000000 0100 0000 0000 6400 3200"
                            "0000 0000 5400 0000 0800 4100 7200 6900 6100 6C00 0000";
// Style, extended style, then x 5, y 5, width 40, height 10 and id FFFF make 18 bytes. The class
// pair FFFF 8200, the text with its zero and an empty data size add 4 + 6 + 2, so the label takes
// 30 bytes.
const char* const kLabel = "00000010 00000000 0500 0500 2800 0A00 FFFF FFFF 8200 4800 6900 0000 0000";

TEST(DialogTemplateTest, DialogWithOneLabelHasTheExactBytes)
{
    core::Dialog dialog("T", 100, 50);
    dialog.addLabel("Hi", 5, 5, 40, 10);
    EXPECT_EQ(bytes(dialog.getTemplate()), hexBytes(std::string(kHeader) + kLabel));
    // The header with title and font takes 40 bytes and the label 30. Since 40 is a multiple of
    // four, no padding comes between them.
    EXPECT_EQ(dialog.getTemplate().length(), 70);
}

TEST(DialogTemplateTest, ItemsAfterOddAndEvenLengthsStartOnFourByteBoundaries)
{
    // After the 70-byte label: the next item at 72. Text "A" (2 units) keeps 4-byte items
    // aligned by the padding alone; the named class is padded the same way.
    struct Case
    {
        const char* name;
        void (*add)(core::DialogTemplate&);
        // Offset of the second record: the first ends at 70, and the next multiple of four is 72.
        int64_t itemStart;
        std::string item;
    } cases[] = {
        {"check box after label",
         [](core::DialogTemplate& t) { t.addButton("A", 0x10010003, 0, 1, 2, 3, 4, 1000); }, 72,
         "03000110 00000000 0100 0200 0300 0400 E803 FFFF 8000 4100 0000 0000"},
        {"named class after label",
         [](core::DialogTemplate& t) { t.addItem("X", "A", 0x10000000, 0, 1, 2, 3, 4, 7); }, 72,
         "00000010 00000000 0100 0200 0300 0400 0700 5800 0000 4100 0000 0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::DialogTemplate t("T", core::WS_CAPTION | core::DS_CENTER, 0, 0, 100, 50, "Arial", 8);
        t.addStatic("Hi", core::WS_VISIBLE, 0, 5, 5, 40, 10, 0xFFFF);
        // The offsets in the table rest on this length, so a different one ends the test here.
        ASSERT_EQ(t.length(), 70);
        c.add(t);
        std::vector<uint8_t> all = bytes(t);
        ASSERT_GE(int64_t(all.size()), c.itemStart);
        // The two bytes from 70 to 72 must be zero, not left over from anything else.
        EXPECT_EQ(std::vector<uint8_t>(all.begin() + 70, all.begin() + c.itemStart), std::vector<uint8_t>(2, 0));
        EXPECT_EQ(std::vector<uint8_t>(all.begin() + c.itemStart, all.end()), hexBytes(c.item));
        EXPECT_EQ(t.itemCount(), 2);
    }

    // A named-class item after another named one: still aligned, and counted.
    core::DialogTemplate t("", 0, 0, 0, 10, 10, nullptr, 0);
    t.addItem("Abc", "", 0, 0, 0, 0, 0, 0, 1);
    int64_t first = t.length();
    t.addItem("Abcd", "", 0, 0, 0, 0, 0, 0, 2);
    EXPECT_EQ(t.itemCount(), 2);
    EXPECT_EQ(first % 4, 2);   // 24 header + 18 record + 8 + 2 + 2
    // The second item starts at 54 + 2 = 56. Its 18-byte record, five units of class name, empty
    // text and data size bring the end to 88.
    EXPECT_EQ(t.length(), first + 2 + 18 + 10 + 2 + 2);
    // The class name follows the record directly, at 56 + 18 = 74. Had the padding been left out,
    // this byte would lie two further on in the name.
    EXPECT_EQ(t.data()[first + 2 + 18], 'A');
}

TEST(DialogTemplateTest, TextsBecomeUtf16FromUtf8OrCp1252)
{
    EXPECT_EQ(utf16("\xC3\xA9"), hexBytes("E900 0000"));
    EXPECT_EQ(utf16("\xE9"), hexBytes("E900 0000"));
    // A lone 0x80 is not valid UTF-8, and in CP1252 it is the euro sign, U+20AC.
    EXPECT_EQ(utf16("\x80"), hexBytes("AC20 0000"));
    // U+1F600 lies above the 16-bit range and becomes the surrogate pair D83D DE00, each unit low
    // byte first.
    EXPECT_EQ(utf16("\xF0\x9F\x98\x80"), hexBytes("3DD8 00DE 0000"));
    // The literal is split because the b would otherwise be read as another hex digit of the
    // escape.
    EXPECT_EQ(utf16("a\xE9" "b"), hexBytes("6100 E900 6200 0000"));
    EXPECT_EQ(utf16(""), hexBytes("0000"));
}

TEST(DialogTest, RecordsByControlId)
{
    core::Dialog dialog("Settings", 200, 100);
    int check = dialog.addCheckBox("Fast", true, 5, 5, 50, 10);
    int edit = dialog.addEditField("name", 5, 20, 80, 12);
    int list = dialog.addDropDownList(5, 40, 80, 60);
    // One counter serves the different kinds of control, so ids follow the order in which they
    // were added, from 1000 on.
    EXPECT_EQ(check, 1000);
    EXPECT_EQ(edit, 1001);
    EXPECT_EQ(list, 1002);
    EXPECT_EQ(dialog.getTemplate().itemCount(), 3);

    EXPECT_TRUE(dialog.getCheckBox(check));
    // An id that was never given out answers false, an empty text or -1, and does not throw.
    EXPECT_FALSE(dialog.getCheckBox(9999));
    EXPECT_EQ(std::string(dialog.getEditText(edit).c_str()), "name");
    EXPECT_EQ(std::string(dialog.getEditText(9999).c_str()), "");
    EXPECT_EQ(dialog.getListSelection(list), -1);
    EXPECT_EQ(dialog.getListSelection(9999), -1);

    dialog.addListEntry(list, "a", false);
    dialog.addListEntry(list, "b", true);
    dialog.addListEntry(list, "c", false);
    // The selection is a zero-based index; the flag on the second entry gives 1, and adding "c"
    // without the flag leaves it alone.
    EXPECT_EQ(dialog.getListSelection(list), 1);

    dialog.setCheckBox(check, false);
    dialog.setEditText(edit, "other");
    EXPECT_FALSE(dialog.getCheckBox(check));
    EXPECT_EQ(std::string(dialog.getEditText(edit).c_str()), "other");
}

TEST(DialogTest, ShowAnswersMinusOneAtOnceHeadlessAndKeepsTheRecords)
{
    core::Dialog dialog("T", 100, 50);
    int check = dialog.addCheckBox("c", true, 0, 0, 10, 10);
    int edit = dialog.addEditField("text", 0, 0, 10, 10);
    dialog.addButton("OK", 1, 0, 0, 10, 10);
    // With no display there is no button to answer with, so -1 comes back and the values set while
    // building stay readable.
    EXPECT_EQ(dialog.show(), -1);
    EXPECT_TRUE(dialog.getCheckBox(check));
    EXPECT_EQ(std::string(dialog.getEditText(edit).c_str()), "text");
}

} // namespace
