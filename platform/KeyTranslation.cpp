/*
 * Turns one toolkit key event into a virtual-key code, a scan code, an extended flag and a
 * character. The code comes first from the keyval the key has without modifiers, and only when
 * that gives 0 from the key's place on the keyboard. The character comes from the keyval actually
 * typed, so Shift changes the character but not the code. The functions keep no state, and 0
 * stands for "none" in both code and character.
 */
#include "platform/KeyTranslation.h"

#include "platform/Keys.h"

namespace platform {

namespace {

struct KeyCode
{
    uint32_t keyval;
    int code;
};

// Keys outside the consecutive ranges that codeForKeyval works out by arithmetic. Several keyvals
// may share a code: Return and KP_Enter both give 13, and the extended flag tells them apart.
const KeyCode kKeyvalCodes[] = {
    {keys::BackSpace, 8},
    {keys::Tab, 9},
    {keys::ISO_Left_Tab, 9},
    {keys::KP_Begin, 12},
    {keys::Clear, 12},
    {keys::Return, 13},
    {keys::KP_Enter, 13},
    {keys::Shift_L, 16},
    {keys::Shift_R, 16},
    {keys::Control_L, 17},
    {keys::Control_R, 17},
    {keys::Alt_L, 18},
    {keys::Alt_R, 18},
    {keys::Meta_L, 18},
    {keys::Meta_R, 18},
    {keys::Pause, 19},
    {keys::Caps_Lock, 20},
    {keys::Escape, 27},
    {keys::space, 32},
    {keys::Prior, 33},
    {keys::KP_Prior, 33},
    {keys::Next, 34},
    {keys::KP_Next, 34},
    {keys::End, 35},
    {keys::KP_End, 35},
    {keys::Home, 36},
    {keys::KP_Home, 36},
    {keys::Left, 37},
    {keys::KP_Left, 37},
    {keys::Up, 38},
    {keys::KP_Up, 38},
    {keys::Right, 39},
    {keys::KP_Right, 39},
    {keys::Down, 40},
    {keys::KP_Down, 40},
    {keys::Print, 44},
    {keys::Insert, 45},
    {keys::KP_Insert, 45},
    {keys::Delete, 46},
    {keys::KP_Delete, 46},
    {keys::Super_L, 91},
    {keys::Super_R, 92},
    {keys::Menu, 93},
    {keys::KP_Multiply, 106},
    {keys::KP_Add, 107},
    {keys::KP_Separator, 108},
    {keys::KP_Subtract, 109},
    {keys::KP_Decimal, 110},
    {keys::KP_Divide, 111},
    {keys::Num_Lock, 144},
    {keys::Scroll_Lock, 145},
    {keys::semicolon, 186},
    {keys::equal, 187},
    {keys::plus, 187},
    {keys::comma, 188},
    {keys::minus, 189},
    {keys::period, 190},
    {keys::slash, 191},
    {keys::grave, 192},
    {keys::bracketleft, 219},
    {keys::backslash, 220},
    {keys::bracketright, 221},
    {keys::apostrophe, 222},
    {keys::less, 226},
};

// The code of the key's level-0 keyval, 0 when it has none.
int codeForKeyval(uint32_t keyval)
{
    if (keyval >= keys::digit0 && keyval <= keys::digit9)
        return 48 + int(keyval - keys::digit0);
    // Both letter cases give the capital's ASCII value: a and A are 65, z and Z are 90.
    if (keyval >= keys::a && keyval <= keys::z)
        return 65 + int(keyval - keys::a);
    if (keyval >= keys::A && keyval <= keys::Z)
        return 65 + int(keyval - keys::A);
    // Keypad digits get codes of their own, 96 to 105, apart from 48 to 57 for the top row.
    if (keyval >= keys::KP_0 && keyval <= keys::KP_9)
        return 96 + int(keyval - keys::KP_0);
    // F4 is 0xffc1, three past F1, so its code is 112 + 3 = 115.
    if (keyval >= keys::F1 && keyval <= keys::F24)
        return 112 + int(keyval - keys::F1);
    for (const KeyCode& entry : kKeyvalCodes) {
        if (entry.keyval == keyval)
            return entry.code;
    }
    return 0;
}

// The key at the same place on the US layout, by X keycode: for keys of the main block whose
// keyval has no code (non-Latin and accented layouts).
int codeForKeycode(int keycode)
{
    // Each string lists a row's keys from left to right, so the offset from the row's first
    // keycode is the index: keycode 25 gives kQRow[1], 'W', which is 87. The characters double as
    // virtual-key codes.
    static const char kTopRow[] = "1234567890";
    static const char kQRow[] = "QWERTYUIOP";
    static const char kARow[] = "ASDFGHJKL";
    static const char kZRow[] = "ZXCVBNM";
    if (keycode >= 10 && keycode <= 19)
        return kTopRow[keycode - 10];
    if (keycode >= 24 && keycode <= 33)
        return kQRow[keycode - 24];
    if (keycode >= 38 && keycode <= 46)
        return kARow[keycode - 38];
    if (keycode >= 52 && keycode <= 58)
        return kZRow[keycode - 52];
    // Punctuation keys, with the codes the table above gives for their US keyvals.
    switch (keycode) {
    case 20: return 189;
    case 21: return 187;
    case 34: return 219;
    case 35: return 221;
    case 47: return 186;
    case 48: return 222;
    case 49: return 192;
    case 51: return 220;
    case 59: return 188;
    case 60: return 190;
    case 61: return 191;
    case 94: return 226;
    default: return 0;
    }
}

bool isExtendedKey(uint32_t keyval)
{
    // The navigation keys listed are those of the separate block; their keypad twins are left out.
    // Home and KP_Home share code 36, and this flag separates them.
    switch (keyval) {
    case keys::Control_R: case keys::Alt_R: case keys::Super_L: case keys::Super_R: case keys::Menu:
    case keys::Insert: case keys::Delete: case keys::Home: case keys::End: case keys::Prior: case keys::Next:
    case keys::Left: case keys::Up: case keys::Right: case keys::Down:
    case keys::KP_Enter: case keys::KP_Divide: case keys::Num_Lock: case keys::Print:
        return true;
    default:
        return false;
    }
}

uint32_t characterOf(uint32_t keyval, uint32_t unicode)
{
    switch (keyval) {
    case keys::Return: case keys::KP_Enter: return 13;
    case keys::Tab: case keys::ISO_Left_Tab: return 9;
    case keys::BackSpace: return 8;
    case keys::Escape: return 27;
    default: break;
    }
    // A dead key produces nothing by itself, whatever character the caller passed for it.
    if (keyval >= keys::dead_first && keyval <= keys::dead_last)
        return 0;
    return unicode;
}

} // namespace

KeyTranslation translateKey(uint32_t keyval, uint32_t baseKeyval, uint32_t unicode, int keycode)
{
    KeyTranslation key;
    // The keyval goes first so that layouts that move letters keep them: on a French keyboard
    // keycode 24 types a and gives 65, not the 81 of the US Q. The key at keycode 11 types eacute
    // there, which has no code, so its place gives '2', 50.
    key.code = codeForKeyval(baseKeyval);
    if (!key.code)
        key.code = codeForKeycode(keycode);
    // X keycodes are the hardware scan codes moved up by 8.
    key.scanCode = keycode - 8;
    key.extended = isExtendedKey(baseKeyval);
    key.character = characterOf(keyval, unicode);
    return key;
}

} // namespace platform
