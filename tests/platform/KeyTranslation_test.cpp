/*
 * Checks the translation of a key press, given as key values, a character and a hardware keycode,
 * into a key code, scan code, extended flag and character.
 */
#include "platform/KeyTranslation.h"
#include "platform/Keys.h"

#include <gtest/gtest.h>

namespace keys = platform::keys;

TEST(KeyTranslation, CodesScanCodesExtendedAndCharacters)
{
    // In each row the scan code is the keycode minus 8, such as 38 giving 30. Keycode 10 with an
    // ampersand still gives code 49, the digit 1. The two Right keys share code 39 and differ in
    // the extended flag. A dead key yields no character despite its unicode value.
    struct Case
    {
        uint32_t keyval;
        uint32_t baseKeyval;
        uint32_t unicode;
        int keycode;
        int code;
        int scanCode;
        bool extended;
        uint32_t character;
    } cases[] = {
        {'A', 'a', 'A', 38, 65, 30, false, 'A'},
        {keys::ampersand, keys::ampersand, '&', 10, 49, 2, false, '&'},   // by position
        {0x6c6, 0x6c6, 0x444, 38, 65, 30, false, 0x444},                  // Cyrillic ef
        {keys::Control_R, keys::Control_R, 0, 105, 17, 97, true, 0},
        {keys::Right, keys::Right, 0, 114, 39, 106, true, 0},
        {keys::KP_Right, keys::KP_Right, 0, 85, 39, 77, false, 0},
        {keys::ISO_Left_Tab, keys::Tab, 0, 23, 9, 15, false, 9},
        {keys::KP_Enter, keys::KP_Enter, 0x0d, 104, 13, 96, true, 13},
        {keys::dead_acute, keys::dead_acute, 0xb4, 21, 187, 13, false, 0},
        {0x1008ff14, 0x1008ff14, 0, 172, 0, 164, false, 0},               // no code anywhere
    };
    for (const Case& c : cases) {
        platform::KeyTranslation key = platform::translateKey(c.keyval, c.baseKeyval, c.unicode, c.keycode);
        EXPECT_EQ(key.code, c.code) << std::hex << c.keyval;
        EXPECT_EQ(key.scanCode, c.scanCode) << std::hex << c.keyval;
        EXPECT_EQ(key.extended, c.extended) << std::hex << c.keyval;
        EXPECT_EQ(key.character, c.character) << std::hex << c.keyval;
    }
}
