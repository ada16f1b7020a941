/*
 * Checks the core containers through growth, index bounds, arguments that alias the array, failing
 * copies and lookup. Two element types do the bookkeeping: one counts live instances behind shared
 * pointers, the other throws from a chosen copy. Both count in static members, so a test has to
 * bring them back to zero for the next one. Array contents are compared as std::vector copies
 * where a mismatch should print the elements.
 */
#include "core/src/Array"
#include "core/src/HashMap"
#include "core/src/SharedPtr"
#include "core/src/String"
#include "support/ReferenceCounts.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

using core::Array;
using core::String;
using testing_support::hasReferenceCell;
using testing_support::referenceCount;

namespace {

std::vector<int> values(const Array<int>& a)
{
    return std::vector<int>(a.begin(), a.end());
}

Array<int> make(std::initializer_list<int> items)
{
    Array<int> a;
    for (int i : items)
        a.push_back(i);
    return a;
}

} // namespace

// Each new capacity is the old one times 3/2, rounded down, but at least one more: 1 gives 2, 2
// gives 3, 4 gives 6, 9 gives 13. Repeats are not recorded, so ten pushes leave seven entries.
TEST(Array, GrowthFollowsThreeHalves)
{
    Array<int> a;
    std::vector<int> capacities;
    for (int i = 0; i < 10; ++i) {
        a.push_back(i);
        if (capacities.empty() || capacities.back() != a.capacity())
            capacities.push_back(a.capacity());
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 6, 9, 13}), capacities);
}

// An insert index may run from 0 to the size, 4 here, where it appends; -1 and 5 change nothing.
// Both ends of a removed range are inclusive, so 1..2 leaves {1, 4}. A range such as 0..4 removes
// nothing instead of being cut to fit.
TEST(Array, InsertAndRemoveRangeBounds)
{
    struct InsertCase
    {
        int index;
        std::vector<int> expected;
    } inserts[] = {{4, {1, 2, 3, 4, 9}}, {5, {1, 2, 3, 4}}, {-1, {1, 2, 3, 4}}, {0, {9, 1, 2, 3, 4}}, {2, {1, 2, 9, 3, 4}}};
    for (const InsertCase& c : inserts) {
        Array<int> a = make({1, 2, 3, 4});
        a.insert(c.index, 9);
        EXPECT_EQ(c.expected, values(a)) << c.index;
    }

    struct RemoveCase
    {
        int first;
        int last;
        std::vector<int> expected;
    } removes[] = {{1, 2, {1, 4}}, {2, 1, {1, 2, 3, 4}}, {0, 4, {1, 2, 3, 4}}, {-1, 0, {1, 2, 3, 4}}, {0, 3, {}}};
    for (const RemoveCase& c : removes) {
        Array<int> a = make({1, 2, 3, 4});
        a.removeRange(c.first, c.last);
        EXPECT_EQ(c.expected, values(a)) << c.first << ".." << c.last;
    }
}

// a[0] refers into the array's own storage, which push_back replaces when it grows, so the value
// must be copied before the old block goes. The insert at the front moves elements while its
// argument still refers to the last one.
TEST(Array, PushBackOfOwnElementSurvivesGrowth)
{
    Array<String> a;
    a.push_back("first");
    for (int i = 0; i < 20; ++i)
        a.push_back(a[0]);
    EXPECT_EQ(21, a.size());
    EXPECT_TRUE(a[20] == "first");
    a.insert(0, a[a.size() - 1]);
    EXPECT_TRUE(a[0] == "first");
}

// The second string is three bytes long with a zero in the middle. A comparison that stopped at
// the zero would take String("y") for it and return 1 instead of -1.
TEST(Array, CopyKeepsCapacityAndIndexOfComparesBytes)
{
    Array<String> a;
    a.push_back("x");
    a.push_back(String("y\0z", 3));
    a.reserve(10);
    Array<String> b;
    b = a;
    EXPECT_EQ(10, b.capacity());
    EXPECT_EQ(1, b.indexOf(String("y\0z", 3)));
    EXPECT_EQ(-1, b.indexOf(String("y")));
    b = b;
    EXPECT_EQ(2, b.size());
}

namespace {

struct Counted
{
    static int live;
    explicit Counted(int v = 0) : value(v) { ++live; }
    virtual ~Counted() { --live; }
    int value;
};
int Counted::live = 0;

} // namespace

// The copy adds 5 to 5, cutting b to 2 drops 3, removing 0..3 drops 4, and clearing b drops 2. The
// last holder goes with a at the end of the block, which deletes the object.
TEST(Array, SharedPtrElementsKeepCountsThroughCopyResizeClear)
{
    Counted* object = new Counted(1);
    {
        Array<core::SharedPtr<Counted>> a;
        a.push_back(core::SharedPtr<Counted>(object));
        EXPECT_EQ(1, referenceCount(object));
        a.resize(5, a[0]);
        EXPECT_EQ(5, referenceCount(object));
        Array<core::SharedPtr<Counted>> b(a);
        EXPECT_EQ(10, referenceCount(object));
        b.resize(2);
        EXPECT_EQ(7, referenceCount(object));
        a.removeRange(0, 3);
        EXPECT_EQ(3, referenceCount(object));
        b.clear();
        EXPECT_EQ(1, referenceCount(object));
    }
    EXPECT_EQ(0, Counted::live);
    EXPECT_FALSE(hasReferenceCell(object));
}

namespace {

// An element whose n-th copy (counted over all instances) throws. Its text lives on the heap, so
// a double destruction is a double free for the sanitizer build.
struct Fragile
{
    static int live;
    // Goes down once per copy and throws on reaching zero, so 3 fails the third copy from now.
    // After the throw it stays at zero and later copies succeed.
    static int copiesUntilThrow;   // 0: never throws
    explicit Fragile(int v) : text("element number " + std::to_string(v) + " with a heap buffer") { ++live; }
    Fragile(const Fragile& other) : text(other.text)
    {
        if (copiesUntilThrow > 0 && --copiesUntilThrow == 0)
            throw std::bad_alloc();
        // Must come after the throw: an object whose constructor throws gets no destructor call,
        // so live would stay one too high.
        ++live;
    }
    // The array has to construct elements in place. The declared copy constructor also suppresses
    // the implicit move, so moving an element counts as a copy.
    Fragile& operator=(const Fragile&) = delete;
    ~Fragile() { --live; }
    std::string text;
};
int Fragile::live = 0;
int Fragile::copiesUntilThrow = 0;

std::vector<std::string> texts(const Array<Fragile>& a)
{
    std::vector<std::string> out;
    for (const Fragile& f : a)
        out.push_back(f.text);
    return out;
}

} // namespace

// A copy that throws leaves the array as it was: same elements, size and capacity, nothing
// destroyed twice and nothing leaked.
TEST(Array, ThrowingCopyLeavesTheArrayAsItWas)
{
    struct Case
    {
        const char* what;
        // Where this is false the capacity is not compared. The in-place cases reserve 10 first,
        // so a later throw may leave 10 instead of 4.
        bool keepsCapacity;
        void (*change)(Array<Fragile>&);
    } cases[] = {
        {"reserve", true, [](Array<Fragile>& a) { a.reserve(a.capacity() + 5); }},
        {"push_back growing", true, [](Array<Fragile>& a) { a.push_back(Fragile(9)); }},
        {"insert growing", true, [](Array<Fragile>& a) { a.insert(1, Fragile(9)); }},
        {"insert in place", false, [](Array<Fragile>& a) { a.reserve(10); a.insert(1, Fragile(9)); }},
        {"resize growing", false, [](Array<Fragile>& a) { a.resize(8, Fragile(9)); }},
        {"resize in place", false, [](Array<Fragile>& a) { a.reserve(10); a.resize(8, Fragile(9)); }},
    };
    for (const Case& c : cases) {
        for (int failAt = 1; failAt <= 6; ++failAt) {
            {
                Array<Fragile> a;
                for (int i = 0; i < 4; ++i)
                    a.push_back(Fragile(i));
                ASSERT_EQ(4, a.capacity());
                std::vector<std::string> before = texts(a);
                Fragile::copiesUntilThrow = failAt;
                bool threw = false;
                int capacity = a.capacity();
                try {
                    c.change(a);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                // A countdown left over from a change that succeeded would throw while the next
                // round fills its array.
                Fragile::copiesUntilThrow = 0;
                if (threw) {
                    if (c.keepsCapacity) {
                        EXPECT_EQ(capacity, a.capacity()) << c.what << " " << failAt;
                    }
                    EXPECT_EQ(before, texts(a)) << c.what << " " << failAt;
                }
                // A higher live count means a leaked element, a lower one an element destroyed
                // twice.
                EXPECT_EQ(a.size(), Fragile::live) << c.what << " " << failAt;
            }
            EXPECT_EQ(0, Fragile::live) << c.what << " " << failAt;
        }
    }
}

TEST(Array, ThrowingCopyDuringCopyLeaksNothing)
{
    Array<Fragile> a;
    for (int i = 0; i < 4; ++i)
        a.push_back(Fragile(i));
    for (int failAt = 1; failAt <= 4; ++failAt) {
        Array<Fragile> b;
        b.push_back(Fragile(7));
        Fragile::copiesUntilThrow = failAt;
        EXPECT_THROW({ Array<Fragile> copy(a); }, std::bad_alloc);
        // The throw above used up the countdown, so it is armed again for the assignment.
        Fragile::copiesUntilThrow = failAt;
        EXPECT_THROW(b = a, std::bad_alloc);
        Fragile::copiesUntilThrow = 0;
        EXPECT_EQ(a.size() + b.size(), Fragile::live) << failAt;
    }
}

TEST(ArrayDeathTest, IndexOutsideIsFatalInEveryBuild)
{
    Array<int> a = make({1, 2});
    EXPECT_DEATH(a[2], "i >= 0 && i < m_size.*core/src/Array.*232");
    EXPECT_DEATH(a[-1], "i >= 0 && i < m_size");
}

TEST(HashMap, InsertReplacesEraseReportsAbsence)
{
    core::HashMap<int, int> map;
    map.insert(7, 1);
    map.insert(7, 2);
    EXPECT_EQ(1, map.size());
    EXPECT_EQ(2, *map.find(7));
    EXPECT_FALSE(map.erase(8));
    EXPECT_TRUE(map.erase(7));
    EXPECT_EQ(nullptr, map.find(7));
    EXPECT_EQ(0, map.size());
}

// Key 0 always qualifies, being compared with itself. Within a bucket the walk runs against the
// order of insertion, so the third key comes out first.
TEST(HashMap, IterationMeetsNewestKeyOfABucketFirst)
{
    // Find three keys that share a bucket.
    std::vector<int> sameBucket;
    for (int k = 0; sameBucket.size() < 3; ++k) {
        if (core::hashBucket(k) == core::hashBucket(0))
            sameBucket.push_back(k);
    }
    core::HashMap<int, int> map;
    for (int k : sameBucket)
        map.insert(k, k);
    std::vector<int> order;
    for (auto it = map.begin(); it != map.end(); ++it)
        order.push_back(it.key());
    EXPECT_EQ((std::vector<int>{sameBucket[2], sameBucket[1], sameBucket[0]}), order);
}

TEST(HashMap, BucketsFollowFnv1aFold)
{
    // FNV-1a of the bytes of "a" is 0xe40c292c; the fold keeps (h ^ h >> 8) & 0xff.
    EXPECT_EQ(0xe40c292cu, core::fnv1a("a", 1));
    // The low byte is 0x2c ^ 0x29, so "a" falls into bucket 5.
    EXPECT_EQ((0xe40c292cu ^ (0xe40c292cu >> 8)) & 0xff, core::hashBucket(String("a")));
    core::HashMap<String, int> map;
    map.insert(String("a\0b", 3), 1);
    EXPECT_EQ(nullptr, map.find(String("a")));
    EXPECT_EQ(1, *map.find(String("a\0b", 3)));
    int walked = 0;
    for (auto it = map.begin(); it != map.end(); ++it)
        ++walked;
    EXPECT_EQ(1, walked);
}
