/*
 * Holds a menu as a list of items and mirrors it into platform views. The item list is the model:
 * appending stores the item first and then copies it to each attached view, while attaching a view
 * later replays the stored list. Sub-menus are shared, so the menus form a graph without cycles,
 * and m_parentCount tells how many items hold a menu. Labels keep '&' mnemonics and a tab before
 * the accelerator, and are translated only on their way to a view.
 */
#include "core/src/Menu"

#include "platform/Window.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace core {

namespace {

std::string toStd(const String& text)
{
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

} // namespace

// Turns '&' mnemonics into '_' ones and stops at the tab, so "&Save_as\tCtrl+S" becomes
// "_Save__as". A doubled "&&" gives one plain '&', and a '&' with nothing after it is dropped.
String toMnemonicLabel(const char* label)
{
    String result;
    if (!label)
        return result;
    for (const char* p = label; *p && *p != '\t'; ++p) {
        if (*p == '_') {
            result.append("__");
        } else if (*p == '&') {
            char next = p[1];
            if (next == '&') {
                result.append("&");
                ++p;
            } else if (next && next != '\t') {
                result.append("_");
            }
        } else {
            result.append(p, 1);
        }
    }
    return result;
}

String acceleratorOfLabel(const char* label)
{
    if (!label)
        return String();
    for (const char* p = label; *p; ++p) {
        if (*p == '\t')
            return String(p + 1);
    }
    return String();
}

Menu::Menu() {}

Menu::~Menu()
{
    // A view that outlives its model (it cannot while a window or a menu shows it) just stops
    // reporting.
    for (platform::MenuView* view : m_views)
        view->setDestroyCallback(nullptr);
    // Sub-menus that this menu holds last are emptied here before they go, so a deep chain is
    // released in a loop rather than a destructor per level.
    Array<SharedPtr<Menu>> pending;
    takeSubMenus(pending);
    while (!pending.empty()) {
        SharedPtr<Menu> sub = pending[pending.size() - 1];
        pending.resize(pending.size() - 1);
        // A count of 1 means the local sub is the last holder, so that menu is about to go; one
        // still held elsewhere keeps its items.
        if (*sub.countCell() == 1)
            sub->takeSubMenus(pending);
    }
}

void Menu::takeSubMenus(Array<SharedPtr<Menu>>& pending)
{
    for (Item& item : m_items) {
        if (item.kind == SubMenu && item.subMenu) {
            // The parent count drops with the reference, because addSubMenu relies on it to skip
            // its cycle search.
            item.subMenu->m_parentCount -= 1;
            pending.push_back(item.subMenu);
            item.subMenu.reset();
        }
    }
}

void Menu::addItem(int id, const char* text, const char* accelerator)
{
    Item item{Command, id, String(text ? text : ""), true, SharedPtr<Menu>()};
    if (accelerator) {
        String keys(accelerator);
        keys.replace("Super", "Ctrl");
        item.label.append("\t");
        item.label.append(keys);
    }
    appendItem(item);
}

// Returns false and adds nothing for a null sub, for the menu itself or for a sub-menu that
// already leads back here. A menu without parents cannot be reached from another one, so the graph
// walk is skipped for it.
bool Menu::addSubMenu(Menu* sub, const char* text)
{
    // A cycle would be realised for ever.
    if (!sub || sub == this || (m_parentCount > 0 && sub->reaches(this)))
        return false;
    Item item{SubMenu, 0, String(text ? text : ""), true, SharedPtr<Menu>(sub)};
    sub->m_parentCount += 1;
    appendItem(item);
    return true;
}

void Menu::addSeparator()
{
    Item item{Separator, 0, String(), true, SharedPtr<Menu>()};
    appendItem(item);
}

void Menu::enableItem(int id, bool enable)
{
    // Each menu once, however often the graph holds it: every view of it is reached through it.
    for (Menu* menu : reachable()) {
        for (Item& item : menu->m_items) {
            if (item.kind == Command && item.id == id)
                item.enabled = enable;
        }
        for (platform::MenuView* view : menu->m_views)
            view->setEnabled(id, enable);
    }
}

Array<Menu*> Menu::reachable() const
{
    Array<Menu*> found;
    std::unordered_set<const Menu*> seen;
    found.push_back(const_cast<Menu*>(this));
    seen.insert(this);
    // found serves as both result and queue: the loop runs on over entries it appends itself, and
    // seen keeps a menu held twice from being listed twice.
    for (int next = 0; next < found.size(); ++next) {
        for (const Item& item : found[next]->m_items) {
            if (item.kind == SubMenu && item.subMenu && seen.insert(item.subMenu.get()).second)
                found.push_back(item.subMenu.get());
        }
    }
    return found;
}

bool Menu::reaches(const Menu* menu) const
{
    for (const Menu* found : reachable()) {
        if (found == menu)
            return true;
    }
    return false;
}

// Level by level with a work list, so a deep chain of sub-menus takes no stack.
void Menu::attachView(platform::MenuView* view)
{
    std::vector<std::pair<Menu*, platform::MenuView*>> work;
    if (view)
        work.emplace_back(this, view);
    while (!work.empty()) {
        Menu* menu = work.back().first;
        platform::MenuView* target = work.back().second;
        work.pop_back();
        menu->m_views.push_back(target);
        // The callback holds a bare pointer to the menu, which is why the destructor clears it on
        // each view still listed.
        target->setDestroyCallback([menu](platform::MenuView* gone) { menu->detachView(gone); });
        for (const Item& item : menu->m_items) {
            if (item.kind != SubMenu) {
                addToView(target, item);
                continue;
            }
            if (platform::MenuView* sub = target->addSubMenu(toStd(toMnemonicLabel(item.label.c_str()))))
                work.emplace_back(item.subMenu.get(), sub);
        }
    }
}

void Menu::detachView(platform::MenuView* view)
{
    int index = m_views.indexOf(view);
    if (index >= 0)
        m_views.removeAt(index);
}

void Menu::appendItem(const Item& item)
{
    m_items.push_back(item);
    for (platform::MenuView* view : m_views)
        addToView(view, item);
}

void Menu::addToView(platform::MenuView* view, const Item& item)
{
    switch (item.kind) {
    case Command:
        view->addCommand(item.id, toStd(toMnemonicLabel(item.label.c_str())),
                         toStd(acceleratorOfLabel(item.label.c_str())), item.enabled);
        break;
    case Separator:
        view->addSeparator();
        break;
    case SubMenu:
        // attachView ignores a null view, so a sub-menu the platform did not create is passed
        // over.
        item.subMenu->attachView(view->addSubMenu(toStd(toMnemonicLabel(item.label.c_str()))));
        break;
    }
}

} // namespace core
