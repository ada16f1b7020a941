/*
 * Stands in for the toolkit behind core::Window and core::Menu: calls change plain fields or
 * append to public lists, which a test reads afterwards. A window enters its system's list when
 * constructed and leaves it when deleted, so the list holds the windows that still exist. A
 * requested size goes through the system's queue and reaches the listener when dispatchPending()
 * runs it. Windows keep a reference to their system, so the system must outlive them.
 */
#include "support/WindowFakes.h"

#include <algorithm>
#include <vector>

namespace testing_support {

// The nested views level by level, as deep as the menus they show.
void FakeMenuView::destroy()
{
    // The list grows while it is walked, so the loop goes by index: push_back may move the storage
    // and leave iterators dangling. Parents come before their children: a bar with sub-menus A and
    // B, where A holds C, gives bar, A, B, C.
    std::vector<FakeMenuView*> views(1, this);
    for (size_t i = 0; i < views.size(); ++i) {
        for (Entry& entry : views[i]->entries) {
            if (entry.sub)
                views.push_back(entry.sub);
            // Cut before the second loop frees anything, so no entry points at a deleted view
            // while the notifications run.
            entry.sub = nullptr;
        }
    }
    for (FakeMenuView* view : views) {
        // Notified while the object is still whole. This view is the first in the list, so nothing
        // after the loop may touch a member.
        view->notifyDestroyed();
        delete view;
    }
}

void FakeMenuView::addCommand(int id, const std::string& label, const std::string& accelerator, bool enabled)
{
    entries.push_back(Entry{core::Menu::Command, id, label, accelerator, enabled, nullptr});
}

void FakeMenuView::addSeparator()
{
    entries.push_back(Entry{core::Menu::Separator, 0, std::string(), std::string(), true, nullptr});
}

platform::MenuView* FakeMenuView::addSubMenu(const std::string& label)
{
    FakeMenuView* sub = new FakeMenuView;
    // The entry is how destroy() finds the sub-menu later; the caller fills it through the
    // returned pointer, but this view keeps ownership.
    entries.push_back(Entry{core::Menu::SubMenu, 0, label, std::string(), true, sub});
    return sub;
}

void FakeMenuView::setEnabled(int id, bool enabled)
{
    for (Entry& entry : entries) {
        // Separators and sub-menus carry id 0, so the kind is tested as well. Every command with
        // the id changes; an unknown id changes nothing.
        if (entry.kind == core::Menu::Command && entry.id == id)
            entry.enabled = enabled;
    }
}

std::vector<std::string> FakeMenuView::labels() const
{
    std::vector<std::string> result;
    for (const Entry& entry : entries) {
        switch (entry.kind) {
        case core::Menu::Command:
            // "Open" with accelerator "Ctrl+O" reads "Open|Ctrl+O", and without one just "Open".
            // The enabled flag does not show.
            result.push_back(entry.accelerator.empty() ? entry.label : entry.label + "|" + entry.accelerator);
            break;
        case core::Menu::Separator:
            result.push_back("-");
            break;
        case core::Menu::SubMenu:
            result.push_back(entry.label + ">");
            break;
        }
    }
    return result;
}

FakeNativeWindow::FakeNativeWindow(FakeWindowSystem& system, const platform::WindowSpec& windowSpec,
                                   platform::WindowListener* listener)
    : spec(windowSpec), m_system(system), m_listener(listener), m_title(windowSpec.title)
{
    m_system.windows.push_back(this);
}

FakeNativeWindow::~FakeNativeWindow()
{
    // destroy() and removeMenuBar() null the pointer, so a bar they have freed is not freed again
    // here.
    if (bar)
        bar->destroy();
    std::vector<FakeNativeWindow*>& windows = m_system.windows;
    // Queued resizes look the window up in this list, so leaving it is what makes them drop out.
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
}

void FakeNativeWindow::show()
{
    // Like the toolkit: the first allocation arrives while the window is being shown.
    clientWidth = spec.width;
    clientHeight = spec.height;
    m_listener->clientResized(clientWidth, clientHeight);
}

void FakeNativeWindow::destroy()
{
    if (!alive)
        return;
    // Cleared before the calls out, so a nested destroy() from one of them returns at once and the
    // listener hears of the end once.
    alive = false;
    if (bar) {
        bar->destroy();
        bar = nullptr;
    }
    // Comes last, so no member is touched after a listener that deletes the window in this call.
    m_listener->destroyed();
}

void FakeNativeWindow::setClientSize(int width, int height)
{
    sizeRequests.emplace_back(width, height);
    // The toolkit resizes asynchronously: the allocation follows at the next pump.
    FakeWindowSystem* system = &m_system;
    // The system is captured by its own pointer because the window may be deleted before the
    // action runs, and then m_system could not be read through it.
    m_system.post([system, this, width, height] {
        const std::vector<FakeNativeWindow*>& windows = system->windows;
        // The search compares addresses only and must come before alive is read, which needs an
        // existing window. A window destroyed but not yet deleted is still listed, and alive rules
        // it out.
        if (std::find(windows.begin(), windows.end(), this) == windows.end() || !alive)
            return;
        clientWidth = width;
        clientHeight = height;
        m_listener->clientResized(width, height);
    });
}

void FakeNativeWindow::clientSize(int& width, int& height) const
{
    width = alive ? clientWidth : 0;
    height = alive ? clientHeight : 0;
}

void FakeNativeWindow::position(int& x, int& y) const
{
    x = spec.x;
    y = spec.y;
}

void FakeNativeWindow::clientToRoot(int x, int y, int& rootX, int& rootY) const
{
    // With the default screen position, client point 3, 4 becomes 1003, 504. The spec's position
    // plays no part here.
    rootX = screenX + x;
    rootY = screenY + y;
}

void FakeNativeWindow::showMenuBar(const std::function<void(platform::MenuView*)>& fill)
{
    removeMenuBar();
    bar = new FakeMenuView;
    fill(bar);
}

void FakeNativeWindow::removeMenuBar()
{
    if (!bar)
        return;
    // Cleared before the views are told, so code run by a notification sees no bar and a nested
    // call returns at the check.
    FakeMenuView* old = bar;
    bar = nullptr;
    old->destroy();
}

// setWindowSystem hands back the system installed before, and the destructor reinstalls it, so
// nested fakes must end in reverse order.
FakeWindowSystem::FakeWindowSystem() : m_previous(platform::setWindowSystem(this)) {}

FakeWindowSystem::~FakeWindowSystem()
{
    platform::setWindowSystem(m_previous);
}

platform::NativeWindow* FakeWindowSystem::createWindow(const platform::WindowSpec& spec,
                                                       platform::NativeWindow* parent,
                                                       platform::WindowListener* listener)
{
    // A refusal leaves created and parents as they were.
    if (refuse)
        return nullptr;
    ++created;
    parents.push_back(parent);
    return new FakeNativeWindow(*this, spec, listener);
}

bool FakeWindowSystem::dispatchPending()
{
    if (pending.empty())
        return false;
    // Taken off the queue before it runs, so an action may post or pump again without being run
    // twice.
    std::function<void()> action = std::move(pending.front());
    pending.pop_front();
    action();
    return true;
}

void FakeWindowSystem::pointerPosition(int& x, int& y)
{
    x = pointerX;
    y = pointerY;
}

void FakeWindowSystem::warpPointer(int x, int y)
{
    warps.emplace_back(x, y);
    pointerX = x;
    pointerY = y;
}

void FakeWindowSystem::setPointerHidden(bool hidden)
{
    pointerHidden = hidden;
    hiddenChanges.push_back(hidden);
}

void FakeWindowSystem::setClassCursor(int windowClass, platform::NativeCursor* cursor)
{
    classCursors.emplace_back(windowClass, cursor);
}

std::vector<core::Event> RecordingHandler::ofType(core::EventType type) const
{
    std::vector<core::Event> result;
    for (const core::Event& event : events) {
        if (event.type == type)
            result.push_back(event);
    }
    return result;
}

std::vector<std::string> RecordingHandler::describe() const
{
    // Indexed by the numeric value of EventType, so the order here must follow the enum; a value
    // outside 0 to 7 gives "?".
    static const char* const kNames[] = {"Key", "MouseButton", "MouseMotion", "MouseWheel",
                                         "Menu", "Focus", "Resize", "Close"};
    std::vector<std::string> lines;
    for (const core::Event& event : events) {
        int type = static_cast<int>(event.type);
        std::string line = type >= 0 && type < 8 ? kNames[type] : "?";
        switch (event.type) {
        case core::EventType::Key:
            line += " " + std::to_string(event.a) + (event.down ? " down" : " up");
            break;
        case core::EventType::MouseButton:
            line += " " + std::to_string(event.c) + (event.down ? " down" : " up");
            break;
        case core::EventType::MouseMotion:
        case core::EventType::Resize:
            line += " " + std::to_string(event.a) + " " + std::to_string(event.b);
            break;
        case core::EventType::Menu:
        case core::EventType::Focus:
            line += " " + std::to_string(event.a);
            break;
        default:
            break;
        }
        lines.push_back(line);
    }
    return lines;
}

platform::KeyRecord keyRecord(bool press, uint32_t keyval, int keycode, uint32_t modifiers, uint32_t baseKeyval,
                              uint32_t unicode)
{
    // A baseKeyval of 0 asks for the default: 'A' (65) gives 97, while '!' stays '!' and needs an
    // explicit base. Likewise a unicode of 0 takes the key value below 0x100 and stays 0 above.
    // The cast assigns only the KeyTranslation part, so press and modifiers survive it.
    platform::KeyRecord key;
    key.press = press;
    key.modifiers = modifiers;
    if (!baseKeyval) {
        // Level 0 of a letter is its small form.
        baseKeyval = keyval >= 'A' && keyval <= 'Z' ? keyval + 32 : keyval;
    }
    // Latin-1 key values are their characters.
    static_cast<platform::KeyTranslation&>(key) =
        platform::translateKey(keyval, baseKeyval, unicode ? unicode : (keyval < 0x100 ? keyval : 0), keycode);
    return key;
}

} // namespace testing_support
