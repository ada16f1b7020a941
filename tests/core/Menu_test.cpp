/*
 * Exercises the menu model, its label conversion and the views that mirror it, with FakeMenuView
 * as the view. A change to a menu shows in its items and in the views attached to it, including
 * those made for nested menus; a destroyed view takes itself off the menu's count. Sub-menus are
 * held by counted references, so one may sit under several parents, but never below itself. The
 * walks over that graph, for cycle checks and for enabling, must visit shared menus once and cope
 * with very deep chains.
 */
#include "core/src/Menu"
#include "core/src/SharedPtr"
#include "support/ReferenceCounts.h"
#include "support/WindowFakes.h"

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using core::Menu;
using core::SharedPtr;
using testing_support::FakeMenuView;
using testing_support::hasReferenceCell;
using testing_support::referenceCount;

namespace {

using Lines = std::vector<std::string>;

// Copies the labels as the model stores them, with the tab before the shortcut and the & marks
// still in place.
Lines labelsOf(const Menu& menu)
{
    Lines labels;
    for (const Menu::Item& item : menu.getItems())
        labels.push_back(item.label.c_str());
    return labels;
}

TEST(Menu, LabelsAndOrder)
{
    SharedPtr<Menu> sub(new Menu);
    Menu menu;
    // The shortcut is appended to the label after a tab, with Super written as Ctrl. In a list of
    // shortcuts each one is rewritten, as the Find item shows.
    menu.addItem(7, "Open", "Super+O");
    menu.addItem(8, "Quit");
    menu.addSeparator();
    EXPECT_TRUE(menu.addSubMenu(sub.get(), "&Recent"));
    menu.addItem(9, "Find", "Super+Shift+F, Super+G");
    // A null label counts as empty. An empty shortcut still adds the tab, whereas Quit, given no
    // shortcut, gets none.
    menu.addItem(10, nullptr, "");

    EXPECT_EQ(labelsOf(menu), (Lines{"Open\tCtrl+O", "Quit", "", "&Recent", "Find\tCtrl+Shift+F, Ctrl+G", "\t"}));
    EXPECT_EQ(menu.getItemCount(), 6);
    const Menu::ItemKind kinds[] = {Menu::Command, Menu::Command, Menu::Separator, Menu::SubMenu, Menu::Command,
                                    Menu::Command};
    // Separators and sub-menus carry the id 0.
    const int ids[] = {7, 8, 0, 0, 9, 10};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(menu.getItems()[i].kind, kinds[i]);
        EXPECT_EQ(menu.getItems()[i].id, ids[i]);
        EXPECT_TRUE(menu.getItems()[i].enabled);
    }
    EXPECT_EQ(menu.getItems()[3].subMenu, sub);
}

TEST(Menu, MnemonicConversion)
{
    struct Case
    {
        const char* label;
        const char* mnemonic;
        const char* accelerator;
    };
    // A single & becomes _, a double && becomes one &, and a literal _ is doubled so that it is
    // not taken for a mnemonic. An & with nothing after it, or only a tab, is dropped. In &&&x the
    // first two give & and the third marks x, hence &_x. The first tab splits off the accelerator,
    // and later tabs stay in it. The byte e9 is not valid UTF-8 on its own here and must pass
    // through unchanged.
    const Case cases[] = {
        {"&File", "_File", ""},
        {"Save &As", "Save _As", ""},
        {"R&&D", "R&D", ""},
        {"snake_case", "snake__case", ""},
        {"End&", "End", ""},
        {"&&&x", "&_x", ""},
        {"a&\tb", "a", "b"},
        {"Open\tCtrl+O", "Open", "Ctrl+O"},
        {"Two\ttabs\there", "Two", "tabs\there"},
        {"", "", ""},
        {"&", "", ""},
        {"caf\xe9 &\xe9t\xe9", "caf\xe9 _\xe9t\xe9", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(std::string(core::toMnemonicLabel(c.label).c_str()), c.mnemonic);
        EXPECT_EQ(std::string(core::acceleratorOfLabel(c.label).c_str()), c.accelerator);
    }
    EXPECT_EQ(core::toMnemonicLabel(nullptr).length(), 0);
}

TEST(Menu, ViewsFollowEveryChange)
{
    SharedPtr<Menu> bar(new Menu);
    SharedPtr<Menu> file(new Menu);
    file->addItem(1, "&Open", "Super+O");
    file->addItem(7, "&Save");
    bar->addSubMenu(file.get(), "&File");

    FakeMenuView* first = new FakeMenuView;
    FakeMenuView* second = new FakeMenuView;
    bar->attachView(first);
    bar->attachView(second);
    EXPECT_EQ(bar->getViewCount(), 2);
    // Attaching to bar also made a view of file inside each bar view, so file counts two without a
    // direct attach.
    EXPECT_EQ(file->getViewCount(), 2);
    // In the fake's text > marks a sub-menu, | comes before the accelerator and - is a separator.
    EXPECT_EQ(first->labels(), Lines{"_File>"});
    ASSERT_NE(first->entries[0].sub, nullptr);
    EXPECT_EQ(first->entries[0].sub->labels(), (Lines{"_Open|Ctrl+O", "_Save"}));

    // Added after attaching: every view shows it.
    file->addSeparator();
    // Uses the id 7 a second time, so that enabling by id has to reach both items and not stop at
    // the first.
    file->addItem(7, "Save &As");
    bar->addItem(2, "&Help");
    for (FakeMenuView* view : {first, second}) {
        EXPECT_EQ(view->labels(), (Lines{"_File>", "_Help"}));
        EXPECT_EQ(view->entries[0].sub->labels(), (Lines{"_Open|Ctrl+O", "_Save", "-", "Save _As"}));
    }

    // Through the sub-menus, in the model and in every view.
    bar->enableItem(7, false);
    EXPECT_FALSE(file->getItems()[1].enabled);
    EXPECT_FALSE(file->getItems()[3].enabled);
    EXPECT_TRUE(file->getItems()[0].enabled);
    for (FakeMenuView* view : {first, second}) {
        const std::vector<FakeMenuView::Entry>& entries = view->entries[0].sub->entries;
        EXPECT_TRUE(entries[0].enabled);
        EXPECT_FALSE(entries[1].enabled);
        EXPECT_FALSE(entries[3].enabled);
    }
    // A view made now starts greyed as the model is.
    FakeMenuView* third = new FakeMenuView;
    // Attached to file itself, so file now has three views: this one and those inside first and
    // second.
    file->attachView(third);
    EXPECT_FALSE(third->entries[1].enabled);
    bar->enableItem(7, true);
    EXPECT_TRUE(third->entries[1].enabled);
    EXPECT_TRUE(first->entries[0].sub->entries[3].enabled);

    // A view unregisters itself when its widgets go, sub-menu views with it.
    first->destroy();
    EXPECT_EQ(bar->getViewCount(), 1);
    // What remains is the view inside second, and third.
    EXPECT_EQ(file->getViewCount(), 2);
    third->destroy();
    second->destroy();
    EXPECT_EQ(bar->getViewCount(), 0);
    EXPECT_EQ(file->getViewCount(), 0);
}

TEST(Menu, RefusesCycles)
{
    SharedPtr<Menu> top(new Menu);
    SharedPtr<Menu> middle(new Menu);
    SharedPtr<Menu> leaf(new Menu);
    EXPECT_TRUE(top->addSubMenu(middle.get(), "Middle"));
    EXPECT_TRUE(middle->addSubMenu(leaf.get(), "Leaf"));

    EXPECT_FALSE(top->addSubMenu(nullptr, "Null"));
    EXPECT_FALSE(top->addSubMenu(top.get(), "Itself"));
    // top already reaches leaf through middle, so this would close a loop of three menus.
    EXPECT_FALSE(leaf->addSubMenu(top.get(), "Grandparent"));
    EXPECT_FALSE(middle->addSubMenu(top.get(), "Parent"));
    // The same sub-menu twice is no cycle.
    EXPECT_TRUE(top->addSubMenu(leaf.get(), "Leaf again"));
    top->addItem(3, "After");

    // The refused calls left no item behind: only the two accepted sub-menus and the last command
    // are listed.
    EXPECT_EQ(labelsOf(*top), (Lines{"Middle", "Leaf again", "After"}));
    EXPECT_EQ(top->getItemCount(), 3);
    EXPECT_EQ(leaf->getItemCount(), 0);
    EXPECT_EQ(middle->getItemCount(), 1);
    EXPECT_TRUE(top->reaches(leaf.get()));
    EXPECT_FALSE(leaf->reaches(top.get()));
}

// Each level holds the next twice: walking every path took 2^30 steps, now each menu is seen
// once. Cycles through the shared levels are still refused.
TEST(Menu, SharedSubMenusAreWalkedOnce)
{
    // Element 0 is the bottom menu, and each later one holds its predecessor twice, which makes 31
    // menus in all.
    std::vector<SharedPtr<Menu>> levels;
    levels.emplace_back(new Menu);
    levels.back()->addItem(5, "Deep");
    for (int i = 0; i < 30; ++i) {
        SharedPtr<Menu> next(new Menu);
        ASSERT_TRUE(next->addSubMenu(levels.back().get(), "A"));
        ASSERT_TRUE(next->addSubMenu(levels.back().get(), "B"));
        levels.push_back(next);
    }
    Menu& top = *levels.back();
    Menu& bottom = *levels.front();
    SharedPtr<Menu> stranger(new Menu);
    EXPECT_FALSE(top.reaches(stranger.get()));
    EXPECT_TRUE(top.reaches(&bottom));
    EXPECT_FALSE(bottom.addSubMenu(&top, "Cycle"));
    // Level 20 already reaches level 10, so hanging it below level 10 closes a loop. The opposite
    // link on the next line only adds a shorter way down.
    EXPECT_FALSE(levels[10]->addSubMenu(levels[20].get(), "Cycle"));
    EXPECT_TRUE(levels[20]->addSubMenu(levels[10].get(), "Shortcut"));
    // Enabling has to visit each menu once as well, or this call would go through every path.
    top.enableItem(5, false);
    EXPECT_FALSE(bottom.getItems()[0].enabled);
}

// Runs body on a thread with a stack of 512 KiB, which a walk or a release with a frame per level
// of a 20,000-deep chain overflows.
void onSmallStack(const std::function<void()>& body)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes.
    // The body travels as the void pointer argument and is cast back here.
    auto run = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(0, pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)));
    // Waiting here keeps body, and what it captured by reference, alive until the thread has
    // finished.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Deep chains, built from the bottom up (each new top checked in constant time) and from the top
// down, are checked, enabled and released without a frame per level.
TEST(Menu, DeepChainsAreWalkedAndReleasedWithoutRecursion)
{
    // 512 KiB over 20,000 levels leaves about 26 bytes a level.
    const int depth = 20000;
    for (bool bottomUp : {true, false}) {
        SCOPED_TRACE(bottomUp);
        onSmallStack([&] {
            SharedPtr<Menu> top(new Menu);
            Menu* bottom = top.get();
            Menu* end = top.get();
            for (int i = 0; i < depth; ++i) {
                SharedPtr<Menu> next(new Menu);
                if (bottomUp) {
                    ASSERT_TRUE(next->addSubMenu(top.get(), "Up"));
                    // Dropping the old handle does not free the old top, because next now holds it
                    // as a sub-menu.
                    top = next;
                } else {
                    ASSERT_TRUE(end->addSubMenu(next.get(), "Down"));
                    // The raw pointer stays valid after next goes out of scope, since the parent
                    // holds the new menu.
                    end = next.get();
                }
            }
            Menu* deepest = bottomUp ? bottom : end;
            // The two ends are as far apart as possible, so finding this cycle means walking the
            // full chain.
            EXPECT_FALSE(deepest->addSubMenu(top.get(), "Cycle"));
            deepest->addItem(9, "Leaf");
            top->enableItem(9, false);
            EXPECT_FALSE(deepest->getItems()[0].enabled);
            FakeMenuView* view = new FakeMenuView;
            top->attachView(view);
            view->destroy();
            // Drops the only outside handle, and the chain goes with it. From here on deepest is
            // just an address and must not be dereferenced.
            top.reset();
            EXPECT_FALSE(hasReferenceCell(deepest));
        });
    }
}

TEST(Menu, Lifetimes)
{
    Menu* parent = new Menu;
    SharedPtr<Menu> parentHandle(parent);
    Menu* sub = nullptr;
    {
        // A sub-menu outlives its creator's handle.
        SharedPtr<Menu> subHandle(new Menu);
        sub = subHandle.get();
        sub->addItem(1, "Inner");
        ASSERT_TRUE(parent->addSubMenu(sub, "Sub"));
        // One reference is the local handle and the other belongs to the parent's item.
        EXPECT_EQ(referenceCount(sub), 2);
    }
    EXPECT_EQ(referenceCount(sub), 1);
    EXPECT_EQ(std::string(parent->getItems()[0].subMenu->getItems()[0].label.c_str()), "Inner");

    // A parent outlives its sub-menu's other owners, and shows it in a view made later.
    FakeMenuView* view = new FakeMenuView;
    parent->attachView(view);
    EXPECT_EQ(view->entries[0].sub->labels(), Lines{"Inner"});

    // A menu that goes before its view: the view just stops reporting.
    Menu* orphan = new Menu;
    FakeMenuView* orphanView = new FakeMenuView;
    orphan->attachView(orphanView);
    // This menu was never put into a SharedPtr and is deleted directly while its view still
    // exists. The view's later destroy must not reach back into the deleted menu.
    delete orphan;
    orphanView->destroy();

    view->destroy();
    // Releasing the last handle frees the parent, and with its item goes the last reference to
    // sub.
    parentHandle.reset();
    EXPECT_FALSE(hasReferenceCell(parent));
    EXPECT_FALSE(hasReferenceCell(sub));
}

} // namespace
