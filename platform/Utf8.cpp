#include "platform/Utf8.h"

#include <glib.h>

namespace platform {

std::string toUtf8(const std::string& text)
{
    if (g_utf8_validate(text.data(), gssize(text.size()), nullptr))
        return text;

    // iconv refuses the five bytes CP1252 leaves undefined instead of handing them to the
    // fallback, so they are replaced first.
    std::string input = text;
    for (char& c : input) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte == 0x81 || byte == 0x8d || byte == 0x8f || byte == 0x90 || byte == 0x9d)
            c = '?';
    }
    gsize written = 0;
    gchar* converted = g_convert_with_fallback(input.data(), gssize(input.size()), "UTF-8", "CP1252", "?",
                                               nullptr, &written, nullptr);
    if (!converted) {
        // No CP1252 converter at all: keep the ASCII.
        for (char& c : input) {
            if (static_cast<unsigned char>(c) >= 0x80)
                c = '?';
        }
        return input;
    }
    std::string result(converted, written);
    g_free(converted);
    return result;
}

} // namespace platform
