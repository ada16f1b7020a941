/*
 * Formats printf-style text into a fixed-size array inside the exception; the constructor and
 * setMessage both pass their arguments through setMessageV.
 */
#include "core/src/Exception"

#include "core/src/Platform"
#include "platform/Format.h"

namespace core {

Exception::Exception()
{
    m_message[0] = 0;
}

Exception::Exception(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    setMessageV(format, args);
    va_end(args);
}

void Exception::setMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    setMessageV(format, args);
    va_end(args);
}

void Exception::setMessageV(const char* format, va_list args)
{
    // A negative result means the formatting failed; the message then becomes empty instead of
    // keeping partly written text.
    if (platform::formatV(m_message, sizeof(m_message), format, args) < 0)
        m_message[0] = 0;
}

void Exception::showMessageBox() const
{
    messageBox("Exception", m_message, 0);
}

} // namespace core
