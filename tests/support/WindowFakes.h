// A fake window system that records what core::Window asks of the toolkit, fake menu views that
// record what core::Menu puts into them, and an event handler that records what it is sent.
#pragma once

#include "core/src/Window"
#include "platform/Window.h"

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class FakeWindowSystem;

// A menu bar or sub-menu as the fake toolkit shows it.
class FakeMenuView : public platform::MenuView
{
public:
    struct Entry
    {
        core::Menu::ItemKind kind;
        int id;
        std::string label;
        std::string accelerator;
        bool enabled;
        FakeMenuView* sub;   // owned by this view, like a GtkMenu by its item
    };

    FakeMenuView() = default;
    // The widgets go: sub-menus first, then this view, which frees itself.
    void destroy();

    void addCommand(int id, const std::string& label, const std::string& accelerator, bool enabled) override;
    void addSeparator() override;
    platform::MenuView* addSubMenu(const std::string& label) override;
    void setEnabled(int id, bool enabled) override;

    // Labels in order: "label", "label|accelerator", "-" for separators, "label>" for sub-menus.
    std::vector<std::string> labels() const;
    std::vector<Entry> entries;

private:
    ~FakeMenuView() override = default;
};

class FakeNativeWindow : public platform::NativeWindow
{
public:
    FakeNativeWindow(FakeWindowSystem& system, const platform::WindowSpec& spec, platform::WindowListener* listener);
    ~FakeNativeWindow() override;

    void show() override;
    void destroy() override;
    void hide() override { hidden = true; }
    void setKeepAbove(bool above) override { spec.keepAbove = above; }
    void setTitle(const std::string& title) override { m_title = title; }
    std::string title() const override { return m_title; }
    void setIcon(const platform::IconImage& image) override { icon = image; }
    void setClientSize(int width, int height) override;
    void clientSize(int& width, int& height) const override;
    void position(int& x, int& y) const override;
    void clientToRoot(int x, int y, int& rootX, int& rootY) const override;
    void showMenuBar(const std::function<void(platform::MenuView*)>& fill) override;
    void removeMenuBar() override;
    void setCapture(bool captured) override { captures.push_back(captured); }
    void* nativeDisplay() const override { return nullptr; }
    unsigned long nativeWindow() const override { return alive ? 0x1234567890ul : 0; }
    void* toolkitWindow() const override { return nullptr; }

    platform::WindowListener& listener() { return *m_listener; }

    platform::WindowSpec spec;
    bool alive = true;
    bool hidden = false;
    int clientWidth = 0;
    int clientHeight = 0;
    std::vector<std::pair<int, int>> sizeRequests;
    std::vector<bool> captures;
    platform::IconImage icon;
    FakeMenuView* bar = nullptr;
    int screenX = 1000;   // the client area's screen position
    int screenY = 500;

private:
    FakeWindowSystem& m_system;
    platform::WindowListener* m_listener;
    std::string m_title;
};

// Installs itself while it lives.
class FakeWindowSystem : public platform::WindowSystem
{
public:
    FakeWindowSystem();
    ~FakeWindowSystem() override;
    FakeWindowSystem(const FakeWindowSystem&) = delete;
    FakeWindowSystem& operator=(const FakeWindowSystem&) = delete;

    platform::NativeWindow* createWindow(const platform::WindowSpec& spec, platform::NativeWindow* parent,
                                         platform::WindowListener* listener) override;
    bool dispatchPending() override;
    void pointerPosition(int& x, int& y) override;
    void warpPointer(int x, int y) override;
    void setPointerHidden(bool hidden) override;
    void setClassCursor(int windowClass, platform::NativeCursor* cursor) override;
    void resetScreenSaver() override { ++screenSaverResets; }

    // The newest live window.
    FakeNativeWindow* last() const { return windows.empty() ? nullptr : windows.back(); }
    // Runs at the next pump, one action per pending event.
    void post(std::function<void()> action) { pending.push_back(std::move(action)); }

    bool refuse = false;
    int created = 0;
    std::vector<FakeNativeWindow*> windows;
    std::vector<const platform::NativeWindow*> parents;
    std::deque<std::function<void()>> pending;
    int pointerX = 10;
    int pointerY = 20;
    std::vector<std::pair<int, int>> warps;
    bool pointerHidden = false;
    std::vector<bool> hiddenChanges;
    std::vector<std::pair<int, platform::NativeCursor*>> classCursors;
    int screenSaverResets = 0;

private:
    platform::WindowSystem* m_previous;
};

// Copies every event it is sent; an optional action runs inside each delivery.
class RecordingHandler : public core::EventHandler
{
public:
    bool handleEvent(const core::Event& event) override
    {
        events.push_back(event);
        if (onEvent)
            onEvent(event);
        return core::EventHandler::handleEvent(event);
    }

    // Only the events of one type.
    std::vector<core::Event> ofType(core::EventType type) const;
    // One line per event, e.g. "Key 87 down" or "MouseButton 2 up" or "Focus 0".
    std::vector<std::string> describe() const;

    std::vector<core::Event> events;
    std::function<void(const core::Event&)> onEvent;
};

// A key record as GTK would report it.
platform::KeyRecord keyRecord(bool press, uint32_t keyval, int keycode, uint32_t modifiers = 0,
                              uint32_t baseKeyval = 0, uint32_t unicode = 0);

} // namespace testing_support
