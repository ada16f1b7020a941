#include "core/src/Menu"

#include "platform/Window.h"

#include <string>

namespace core {

namespace {

std::string toStd(const String& text)
{
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

} // namespace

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

bool Menu::addSubMenu(Menu* sub, const char* text)
{
    // A cycle would be realised for ever.
    if (!sub || sub->reaches(this))
        return false;
    Item item{SubMenu, 0, String(text ? text : ""), true, SharedPtr<Menu>(sub)};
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
    for (Item& item : m_items) {
        if (item.kind == Command && item.id == id)
            item.enabled = enable;
    }
    for (platform::MenuView* view : m_views)
        view->setEnabled(id, enable);
    for (Item& item : m_items) {
        if (item.kind == SubMenu)
            item.subMenu->enableItem(id, enable);
    }
}

bool Menu::reaches(const Menu* menu) const
{
    if (menu == this)
        return true;
    for (const Item& item : m_items) {
        if (item.kind == SubMenu && item.subMenu->reaches(menu))
            return true;
    }
    return false;
}

void Menu::attachView(platform::MenuView* view)
{
    if (!view)
        return;
    m_views.push_back(view);
    view->setDestroyCallback([this](platform::MenuView* gone) { detachView(gone); });
    for (const Item& item : m_items)
        addToView(view, item);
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
        item.subMenu->attachView(view->addSubMenu(toStd(toMnemonicLabel(item.label.c_str()))));
        break;
    }
}

} // namespace core
