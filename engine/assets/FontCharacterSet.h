// The 97 bytes that every font builder covers, in atlas order. Header-only, so the strip
// generator shares it without linking the engine.
#pragma once

namespace engine {

// Capitals, small letters, digits, punctuation, the four Latin-1 letters with diaeresis, then
// less-than, greater-than, vertical bar and commercial at.
inline constexpr char kFontCharacterSet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "abcdefghijklmnopqrstuvwxyz"
                                            "0123456789"
                                            "()[],.=+-*'!\"#$%&/{}?\\;:_^~"
                                            "\xC4\xD6\xE4\xF6"
                                            "<>|@";
inline constexpr int kFontCharacterSetLength = sizeof(kFontCharacterSet) - 1;
static_assert(kFontCharacterSetLength == 97, "the font character set has 97 bytes");

} // namespace engine
