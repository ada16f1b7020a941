// The toolkit's key values (X keysyms) that the key rules above this layer name.
#pragma once

#include <cstdint>

namespace platform {
namespace keys {

// Up to eacute the values equal the Latin-1 character codes, so the digits and both alphabets are
// consecutive and can be tested as ranges.
constexpr uint32_t space = 0x0020;
constexpr uint32_t ampersand = 0x0026;
constexpr uint32_t apostrophe = 0x0027;
constexpr uint32_t plus = 0x002b;
constexpr uint32_t comma = 0x002c;
constexpr uint32_t minus = 0x002d;
constexpr uint32_t period = 0x002e;
constexpr uint32_t slash = 0x002f;
// First and last of an inclusive range; codeForKeyval subtracts the first to get the digit.
constexpr uint32_t digit0 = 0x0030;
constexpr uint32_t digit9 = 0x0039;
constexpr uint32_t semicolon = 0x003b;
constexpr uint32_t less = 0x003c;
constexpr uint32_t equal = 0x003d;
constexpr uint32_t A = 0x0041;
constexpr uint32_t Z = 0x005a;
constexpr uint32_t bracketleft = 0x005b;
constexpr uint32_t backslash = 0x005c;
constexpr uint32_t bracketright = 0x005d;
constexpr uint32_t grave = 0x0060;
constexpr uint32_t a = 0x0061;
constexpr uint32_t z = 0x007a;
constexpr uint32_t eacute = 0x00e9;

// What X reports for Tab with Shift held; key translation treats it as Tab.
constexpr uint32_t ISO_Left_Tab = 0xfe20;
// Both ends count as dead keys, and characterOf returns 0 for the whole span.
constexpr uint32_t dead_first = 0xfe50;   // dead_grave
constexpr uint32_t dead_acute = 0xfe51;
constexpr uint32_t dead_last = 0xfe93;    // dead_longsolidusoverlay

// In BackSpace, Tab, Return and Escape the low byte is the ASCII control code: 0xff08 is 8, 0xff1b
// is 27.
constexpr uint32_t BackSpace = 0xff08;
constexpr uint32_t Tab = 0xff09;
constexpr uint32_t Clear = 0xff0b;
constexpr uint32_t Return = 0xff0d;
constexpr uint32_t Pause = 0xff13;
constexpr uint32_t Scroll_Lock = 0xff14;
constexpr uint32_t Escape = 0xff1b;
constexpr uint32_t Home = 0xff50;
constexpr uint32_t Left = 0xff51;
constexpr uint32_t Up = 0xff52;
constexpr uint32_t Right = 0xff53;
constexpr uint32_t Down = 0xff54;
constexpr uint32_t Prior = 0xff55;
constexpr uint32_t Next = 0xff56;
constexpr uint32_t End = 0xff57;
constexpr uint32_t Print = 0xff61;
constexpr uint32_t Insert = 0xff63;
constexpr uint32_t Menu = 0xff67;
constexpr uint32_t Num_Lock = 0xff7f;
constexpr uint32_t KP_Enter = 0xff8d;
// From here to KP_Delete are the keypad keys as reported with NumLock off; with it on, the digit
// keys report KP_0 to KP_9 instead.
constexpr uint32_t KP_Home = 0xff95;
constexpr uint32_t KP_Left = 0xff96;
constexpr uint32_t KP_Up = 0xff97;
constexpr uint32_t KP_Right = 0xff98;
constexpr uint32_t KP_Down = 0xff99;
constexpr uint32_t KP_Prior = 0xff9a;
constexpr uint32_t KP_Next = 0xff9b;
constexpr uint32_t KP_End = 0xff9c;
constexpr uint32_t KP_Begin = 0xff9d;
constexpr uint32_t KP_Insert = 0xff9e;
constexpr uint32_t KP_Delete = 0xff9f;
constexpr uint32_t KP_Multiply = 0xffaa;
constexpr uint32_t KP_Add = 0xffab;
constexpr uint32_t KP_Separator = 0xffac;
constexpr uint32_t KP_Subtract = 0xffad;
constexpr uint32_t KP_Decimal = 0xffae;
constexpr uint32_t KP_Divide = 0xffaf;
// Ten consecutive values, the base for codes 96 to 105.
constexpr uint32_t KP_0 = 0xffb0;
constexpr uint32_t KP_9 = 0xffb9;
// F1 to F24 are consecutive, so F4 is F1 + 3, F10 is F1 + 9 and F24 is F1 + 23. Key translation
// relies on this to compute their codes.
constexpr uint32_t F1 = 0xffbe;
constexpr uint32_t F4 = 0xffc1;
constexpr uint32_t F10 = 0xffc7;
constexpr uint32_t F24 = 0xffd5;
constexpr uint32_t Shift_L = 0xffe1;
constexpr uint32_t Shift_R = 0xffe2;
constexpr uint32_t Control_L = 0xffe3;
constexpr uint32_t Control_R = 0xffe4;
constexpr uint32_t Caps_Lock = 0xffe5;
constexpr uint32_t Meta_L = 0xffe7;
constexpr uint32_t Meta_R = 0xffe8;
constexpr uint32_t Alt_L = 0xffe9;
constexpr uint32_t Alt_R = 0xffea;
constexpr uint32_t Super_L = 0xffeb;
constexpr uint32_t Super_R = 0xffec;
constexpr uint32_t Delete = 0xffff;

} // namespace keys
} // namespace platform
