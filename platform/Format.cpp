#include "platform/Format.h"

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace platform {

namespace {

// One "C" locale per thread, made on first use and freed with the thread.
class CLocale
{
public:
    CLocale() : m_locale(newlocale(LC_ALL_MASK, "C", locale_t(0))) {}
    ~CLocale()
    {
        if (m_locale != locale_t(0))
            freelocale(m_locale);
    }
    locale_t get() const { return m_locale; }

private:
    locale_t m_locale;
};

} // namespace

int formatV(char* buffer, size_t size, const char* format, va_list args)
{
    thread_local CLocale cLocale;
    if (cLocale.get() == locale_t(0))
        return vsnprintf(buffer, size, format, args);
    locale_t previous = uselocale(cLocale.get());
    int n = vsnprintf(buffer, size, format, args);
    uselocale(previous);
    return n;
}

void setUserLocale(bool user)
{
    std::setlocale(LC_ALL, user ? "" : "C");
    // Numbers are read and written the same way everywhere: documents, shaders and messages
    // depend on it.
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace platform
