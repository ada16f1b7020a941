// Menu views on GTK: a GtkMenuBar for each window that shows a menu as its bar, and a GtkMenu
// for each place where a menu is a sub-menu.
#include "platform/Utf8.h"
#include "platform/WindowGtk.h"

#include <vector>

namespace platform {
namespace gtk {

namespace {

// Name under which a command item carries its id, written by addCommand and read by onActivate.
const char* const kItemIdKey = "delvhold-menu-id";

// Fills one menu shell, a bar or a sub-menu, and lives exactly as long as it: the shell's
// "destroy" signal deletes the view. It must therefore be made with new and not be deleted by
// whoever holds the pointer.
class GtkMenuView : public MenuView
{
public:
    explicit GtkMenuView(GtkWidget* shell) : m_shell(shell)
    {
        g_signal_connect(shell, "destroy", G_CALLBACK(onShellDestroyed), this);
    }

    void addCommand(int id, const std::string& label, const std::string& accelerator, bool enabled) override
    {
        GtkWidget* item = gtk_menu_item_new();
        GtkWidget* text = gtk_label_new_with_mnemonic(toUtf8(label).c_str());
        // The label is a separate child, so its underlined letter must be pointed at the item it
        // should activate.
        gtk_label_set_mnemonic_widget(GTK_LABEL(text), item);
        gtk_widget_set_halign(text, GTK_ALIGN_START);
        // The accelerator is shown as text and binds no key here. The label takes the spare width
        // of the row, which pushes the keys to the right edge.
        if (accelerator.empty()) {
            gtk_container_add(GTK_CONTAINER(item), text);
        } else {
            GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
            GtkWidget* keys = gtk_label_new(toUtf8(accelerator).c_str());
            gtk_style_context_add_class(gtk_widget_get_style_context(keys), "dim-label");
            gtk_widget_set_halign(keys, GTK_ALIGN_END);
            gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, 0);
            gtk_box_pack_end(GTK_BOX(row), keys, FALSE, FALSE, 0);
            gtk_container_add(GTK_CONTAINER(item), row);
        }
        gtk_widget_set_sensitive(item, enabled);
        // The id is stored in the pointer value itself, so there is nothing to free.
        g_object_set_data(G_OBJECT(item), kItemIdKey, GINT_TO_POINTER(id));
        g_signal_connect(item, "activate", G_CALLBACK(onActivate), nullptr);
        gtk_widget_show_all(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_shell), item);
        m_commands.push_back(Command{id, item});
    }

    void addSeparator() override
    {
        GtkWidget* item = gtk_separator_menu_item_new();
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_shell), item);
    }

    MenuView* addSubMenu(const std::string& label) override
    {
        // GTK activates this item when it opens: it sends nothing, so no handler is connected.
        GtkWidget* item = gtk_menu_item_new_with_mnemonic(toUtf8(label).c_str());
        GtkWidget* menu = gtk_menu_new();
        // The new view hooks the destruction of its own menu, so it needs no owner here. Commands
        // added to it go into its list, not this one's.
        MenuView* view = new GtkMenuView(menu);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
        gtk_widget_show(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_shell), item);
        return view;
    }

    // Reaches the commands added directly to this view, not those in its sub-menus. An unknown id
    // changes nothing; an id added twice changes both items.
    void setEnabled(int id, bool enabled) override
    {
        for (const Command& command : m_commands) {
            if (command.id == id)
                gtk_widget_set_sensitive(command.item, enabled);
        }
    }

private:
    struct Command
    {
        int id;
        // Borrowed: the shell holds the item.
        GtkWidget* item;
    };

    static void onShellDestroyed(GtkWidget*, gpointer data)
    {
        GtkMenuView* view = static_cast<GtkMenuView*>(data);
        // Comes before the delete, while the view is still whole.
        view->notifyDestroyed();
        delete view;
    }

    static void onActivate(GtkMenuItem* item, gpointer)
    {
        if (gtk_menu_item_get_submenu(item))
            return;
        int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kItemIdKey));
        if (WindowListener* listener = listenerOfWidget(GTK_WIDGET(item)))
            listener->menuActivated(id);
    }

    GtkWidget* m_shell;
    std::vector<Command> m_commands;
};

} // namespace

MenuView* createMenuView(GtkWidget* shell)
{
    return new GtkMenuView(shell);
}

// Climbs from a widget to its window and returns the listener stored there, or null. A GtkMenu
// sits in a popup window of its own, so the walk must jump to the widget it is attached to or it
// would stop at the popup. For an item in a drop-down the path is item, GtkMenu, bar item, menu
// bar, window.
WindowListener* listenerOfWidget(GtkWidget* widget)
{
    while (widget) {
        if (GTK_IS_MENU(widget)) {
            widget = gtk_menu_get_attach_widget(GTK_MENU(widget));
            continue;
        }
        if (GTK_IS_WINDOW(widget))
            return static_cast<WindowListener*>(g_object_get_data(G_OBJECT(widget), kListenerKey));
        widget = gtk_widget_get_parent(widget);
    }
    return nullptr;
}

} // namespace gtk
} // namespace platform
