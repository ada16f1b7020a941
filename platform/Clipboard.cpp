#include "platform/Clipboard.h"

#include "platform/Toolkit.h"
#include "platform/Utf8.h"

#include <gtk/gtk.h>

namespace platform {

void setClipboardText(const std::string& text)
{
    if (!uiAvailable())
        return;
    std::string utf8 = toUtf8(text);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), utf8.c_str(), -1);
}

std::string clipboardText()
{
    if (!uiAvailable())
        return std::string();
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text)
        return std::string();
    std::string result = text;
    g_free(text);
    return result;
}

void storeClipboard()
{
    // Never starts the toolkit: with no UI use there is nothing to hand over.
    if (!uiStarted())
        return;
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

} // namespace platform
