/*
 * Starts GTK on X11 at most once and keeps the outcome in g_uiState. uiAvailable makes the attempt
 * on its first call from the main thread; uiStarted just looks at the outcome. Both answer false
 * on other threads.
 */
#include "platform/Toolkit.h"

#include <cstdlib>
#include <cstring>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

namespace platform {

namespace {

enum class UiState { NotStarted, Available, Headless };

UiState g_uiState = UiState::NotStarted;

// Asked on every pumped event: each thread finds its answer once.
bool onMainThread()
{
    static thread_local const bool main = gettid() == getpid();
    return main;
}

bool headlessRequested()
{
    const char* value = std::getenv("DELVHOLD_HEADLESS");
    return value && std::strcmp(value, "1") == 0;
}

} // namespace

bool uiAvailable()
{
    // The toolkit belongs to the main thread; elsewhere behave as headless.
    if (!onMainThread())
        return false;
    if (g_uiState == UiState::NotStarted) {
        // Recorded before the attempt, so every way out that does not reach Available leaves
        // Headless, and the start is not tried again.
        g_uiState = UiState::Headless;
        if (!headlessRequested()) {
            gdk_set_allowed_backends("x11");
            gtk_disable_setlocale();
            if (gtk_init_check(nullptr, nullptr)) {
                GdkDisplay* display = gdk_display_get_default();
                if (display && GDK_IS_X11_DISPLAY(display)) {
                    // Scale 1 makes one toolkit unit one pixel.
                    gdk_x11_display_set_window_scale(display, 1);
                    g_uiState = UiState::Available;
                }
            }
        }
    }
    return g_uiState == UiState::Available;
}

bool uiStarted()
{
    return g_uiState == UiState::Available && onMainThread();
}

} // namespace platform
