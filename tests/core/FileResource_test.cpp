/*
 * Checks the global list of file resources: how they enter and leave it, how they are found by
 * name, and how fileChanged walks it to reload those with a matching name. Recorded resources
 * write their id to a shared log, so the log shows which reloads ran and in what order. The harder
 * cases change the list from inside a reload, by adding or destroying resources or by starting a
 * second walk. The list is global, so the fixture demands that it is empty before and after each
 * test.
 */
#include "core/src/Exception"
#include "core/src/FileResource"
#include "support/Messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using core::FileResource;
using testing_support::messageOf;

namespace {

// Records its reloads in a shared log; a reload may run an extra action.
class Recorded : public FileResource
{
public:
    // Without a name the base class's file name is left untouched, which the tests use as the
    // unnamed resource.
    Recorded(std::vector<std::string>& log, std::string id, const char* name = nullptr)
        : m_log(log), m_id(std::move(id))
    {
        if (name)
            m_fileName = name;
    }

    void reload() override
    {
        // Logged before the extra action, because that action may destroy this very object.
        m_log.push_back(m_id);
        if (onReload)
            onReload();
    }

    std::function<void()> onReload;

private:
    // A reference to the fixture's log, so entries outlive the resource that wrote them.
    std::vector<std::string>& m_log;
    std::string m_id;
};

// Two kinds that may share a file name.
class TextureLike : public Recorded
{
public:
    using Recorded::Recorded;
};

// Behaves just like TextureLike; only the type differs, so the typed find has nothing else to tell
// them apart by.
class SampleLike : public Recorded
{
public:
    using Recorded::Recorded;
};

// Copies the list in its own order, so a test can compare the registration order as well as the
// members.
std::vector<FileResource*> registered()
{
    std::vector<FileResource*> out;
    for (FileResource* resource : core::g_fileResources)
        out.push_back(resource);
    return out;
}

class FileResourceTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running on top of resources left by another
    // test.
    void SetUp() override { ASSERT_EQ(0, core::g_fileResources.size()) << "the registry starts empty"; }
    // The locals of the test body are gone by now, so anything still listed was not taken out by
    // its destructor.
    void TearDown() override { EXPECT_EQ(0, core::g_fileResources.size()) << "every resource left the registry"; }

    std::vector<std::string> log;
};

} // namespace

TEST_F(FileResourceTest, AnEmptyRegistryFindsAndReloadsNothing)
{
    EXPECT_EQ(nullptr, FileResource::find("a"));
    EXPECT_EQ(nullptr, FileResource::find(""));
    EXPECT_EQ(nullptr, FileResource::find<TextureLike>("a"));
    FileResource::fileChanged("a");
    // A null name is accepted and matches nothing.
    FileResource::fileChanged(nullptr);
}

TEST_F(FileResourceTest, ResourcesOfOneNameAreFoundFirstAndReloadedOldestFirst)
{
    Recorded first(log, "first", "tex/wall.tga");
    Recorded other(log, "other", "tex/floor.tga");
    Recorded second(log, "second", "tex/wall.tga");
    EXPECT_EQ((std::vector<FileResource*>{&first, &other, &second}), registered());
    // Two resources share this name; find gives the one registered first, while fileChanged below
    // reloads both.
    EXPECT_EQ(&first, FileResource::find("tex/wall.tga"));
    EXPECT_EQ(&other, FileResource::find("tex/floor.tga"));
    EXPECT_STREQ("tex/wall.tga", first.getFileName().c_str());

    FileResource::fileChanged("tex/wall.tga");
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), log);
}

TEST_F(FileResourceTest, ADestroyedResourceLeavesAndTheOthersKeepTheirOrder)
{
    Recorded a(log, "a", "x");
    auto b = std::make_unique<Recorded>(log, "b", "x");
    Recorded c(log, "c", "y");
    Recorded d(log, "d", "x");
    // Removes from the middle of the list. Filling the gap with the last entry would give a, d, c,
    // which the next check rules out.
    b.reset();
    EXPECT_EQ((std::vector<FileResource*>{&a, &c, &d}), registered());
    FileResource::fileChanged("x");
    EXPECT_EQ((std::vector<std::string>{"a", "d"}), log);

    auto only = std::make_unique<Recorded>(log, "only", "z");
    EXPECT_EQ(only.get(), FileResource::find("z"));
    only.reset();
    EXPECT_EQ(nullptr, FileResource::find("z"));
}

TEST_F(FileResourceTest, NamesAreComparedByteForByte)
{
    Recorded wall(log, "wall", "Tex/Wall.tga");
    // Stays registered through the whole table. It is matched by the empty name but not by null,
    // so the two are told apart.
    Recorded unnamed(log, "unnamed");
    struct Case
    {
        const char* name;
        const FileResource* found;
        std::vector<std::string> reloaded;
    };
    const Case cases[] = {
        {"Tex/Wall.tga", &wall, {"wall"}},
        {"tex/wall.tga", nullptr, {}},
        {"Tex\\Wall.tga", nullptr, {}},
        {"./Tex/Wall.tga", nullptr, {}},
        {"Tex/Wall.tga ", nullptr, {}},
        {"", &unnamed, {"unnamed"}},   // a name never set is the empty string
        {nullptr, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        log.clear();
        EXPECT_EQ(c.found, FileResource::find(c.name));
        FileResource::fileChanged(c.name);
        EXPECT_EQ(c.reloaded, log);
    }
}

TEST_F(FileResourceTest, FindOfAKindSkipsResourcesOfOtherKinds)
{
    TextureLike texture(log, "texture", "shared.name");
    SampleLike sample(log, "sample", "shared.name");
    SampleLike later(log, "later", "shared.name");
    EXPECT_EQ(&texture, FileResource::find("shared.name"));
    EXPECT_EQ(&texture, FileResource::find<TextureLike>("shared.name"));
    // The texture registered earlier under the same name is passed over, and of the two samples
    // the older one wins.
    EXPECT_EQ(&sample, FileResource::find<SampleLike>("shared.name"));
    // A resource also counts as a kind it derives from, so asking for the common base gives the
    // first of either type.
    EXPECT_EQ(&texture, FileResource::find<Recorded>("shared.name"));
    EXPECT_EQ(nullptr, FileResource::find<SampleLike>("other.name"));
    EXPECT_EQ(nullptr, FileResource::find<SampleLike>(nullptr));
}

TEST_F(FileResourceTest, AReloadThatRegistersAResourceHasItVisited)
{
    Recorded a(log, "a", "x");
    std::unique_ptr<Recorded> made;
    a.onReload = [&] {
        // The guard makes a single resource however often the reload runs. The new one joins at
        // the end of the list, ahead of the walk, and so is reached by it.
        if (!made)
            made = std::make_unique<Recorded>(log, "made", "x");
    };
    FileResource::fileChanged("x");
    EXPECT_EQ((std::vector<std::string>{"a", "made"}), log);
}

TEST_F(FileResourceTest, AReloadThatDestroysResourcesSkipsNothingAndTouchesNothingFreed)
{
    // b's reload destroys a (before it) and then itself; c and d must still be reloaded.
    auto a = std::make_unique<Recorded>(log, "a", "x");
    auto b = std::make_unique<Recorded>(log, "b", "x");
    Recorded c(log, "c", "x");
    Recorded d(log, "d", "x");
    b->onReload = [&] {
        // b stands at index 1 when it is reloaded. With a and b gone, c moves to 0 and d to 1, so
        // a walk that simply went on to index 2 would reload neither.
        a.reset();
        b.reset();
    };
    FileResource::fileChanged("x");
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), log);
    EXPECT_EQ((std::vector<FileResource*>{&c, &d}), registered());
}

TEST_F(FileResourceTest, NestedWalksFromInsideAReloadKeepTheirPlaces)
{
    // The walk over "x" reloads p, which reports "y"; y1's reload destroys q, which lies before
    // both walks' cursors. Neither walk may skip: y2 and s are still reloaded.
    auto q = std::make_unique<Recorded>(log, "q", "x");
    Recorded p(log, "p", "x");
    Recorded s(log, "s", "x");
    Recorded y1(log, "y1", "y");
    Recorded y2(log, "y2", "y");
    p.onReload = [] { FileResource::fileChanged("y"); };
    // The list is q, p, s, y1, y2, with the outer walk at index 1 and the inner one at 3. Removing
    // q moves everything down by one: going on to index 2 would skip s, and index 4 would miss y2.
    // Both positions must move down as well.
    y1.onReload = [&] { q.reset(); };
    FileResource::fileChanged("x");
    EXPECT_EQ((std::vector<std::string>{"q", "p", "y1", "y2", "s"}), log);
}

TEST_F(FileResourceTest, AThrowingReloadEndsTheWalkAndPropagates)
{
    Recorded a(log, "a", "x");
    Recorded b(log, "b", "x");
    Recorded c(log, "c", "x");
    b.onReload = [] { throw core::Exception("Broken file: %s", "x"); };
    // The exception passes through fileChanged unchanged, and messageOf returns its text.
    EXPECT_EQ("Broken file: x", messageOf([] { FileResource::fileChanged("x"); }));
    // b is logged because it writes its id before it throws; c comes after it and is not reached.
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), log);

    // The ended walk leaves nothing behind.
    b.onReload = nullptr;
    log.clear();
    // A second walk over the same name must again start at the first resource and reach the last.
    FileResource::fileChanged("x");
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), log);
}
