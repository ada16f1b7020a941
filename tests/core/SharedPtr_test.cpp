/*
 * Checks that handles made separately from one raw pointer share a reference count, and that an
 * object is deleted exactly once, at the right moment. The counts live in the global
 * core::g_referenceCounts, outside the objects, so the tests look at that table as well as at the
 * handles. Tracked and Plain count their destructor calls in static members, which a test sets to
 * 0 before it relies on them.
 */
#include "core/src/ScopedPtr"
#include "core/src/SharedPtr"
#include "support/ReferenceCounts.h"

#include <gtest/gtest.h>

using testing_support::hasReferenceCell;
using testing_support::referenceCount;

namespace {

struct Tracked
{
    static int deletes;
    virtual ~Tracked() { ++deletes; }
};
int Tracked::deletes = 0;

struct Derived : Tracked
{
};

// No virtual destructor: must be deleted as its own type.
struct Plain
{
    static int deletes;
    ~Plain() { ++deletes; }
    int payload[4] = {};
};
int Plain::deletes = 0;

} // namespace

TEST(SharedPtr, HandlesFromOneRawPointerShareACount)
{
    Tracked::deletes = 0;
    Tracked* object = new Tracked;
    // Other objects may already have cells, so the test compares sizes relative to this one.
    int before = core::g_referenceCounts.size();
    {
        core::SharedPtr<Tracked> a(object);
        core::SharedPtr<Tracked> b(object);
        ASSERT_TRUE(hasReferenceCell(object));
        EXPECT_EQ(2, referenceCount(object));
        EXPECT_EQ(before + 1, core::g_referenceCounts.size());
        core::SharedPtr<Tracked> c(a);
        EXPECT_EQ(3, referenceCount(object));
    }
    EXPECT_EQ(1, Tracked::deletes);
    EXPECT_FALSE(hasReferenceCell(object));
    EXPECT_EQ(before, core::g_referenceCounts.size());
}

TEST(SharedPtr, SelfAssignmentKeepsTheCount)
{
    Tracked::deletes = 0;
    core::SharedPtr<Tracked> a(new Tracked);
    Tracked* raw = a.get();
    // Releasing the old reference before taking the new one would bring the count from 1 to 0 and
    // delete the object while it is being assigned.
    a = a;
    EXPECT_EQ(1, referenceCount(raw));
    a = raw;
    EXPECT_EQ(1, referenceCount(raw));
    EXPECT_EQ(0, Tracked::deletes);
    a = static_cast<Tracked*>(nullptr);
    EXPECT_EQ(1, Tracked::deletes);
    EXPECT_FALSE(a);
}

TEST(SharedPtr, AssignmentTakesTheNewReferenceFirst)
{
    // The only other holder of b's object is a's object: dropping the old one first would delete it.
    struct Holder : Tracked
    {
        core::SharedPtr<Tracked> next;
    };
    Tracked::deletes = 0;
    Holder* first = new Holder;
    first->next = new Tracked;
    core::SharedPtr<Tracked> handle(first);
    // The second object goes from 1 reference to 2, then the Holder loses its last one and is
    // deleted, and its member next gives a reference back, leaving 1. The handle on the right-hand
    // side dies with the Holder, so the assignment must not read it after the release.
    handle = first->next;
    EXPECT_EQ(1, Tracked::deletes);
    EXPECT_EQ(1, referenceCount(handle.get()));
    handle.reset();
    EXPECT_EQ(2, Tracked::deletes);
}

TEST(SharedPtr, DeletesAClassWithoutVirtualDestructorAsItself)
{
    Plain::deletes = 0;
    {
        core::SharedPtr<Plain> a(new Plain);
        core::SharedPtr<Plain> b = a;
    }
    EXPECT_EQ(1, Plain::deletes);
}

TEST(SharedPtr, DerivedHandlesConvertAndShare)
{
    Tracked::deletes = 0;
    core::SharedPtr<Derived> d(new Derived);
    core::SharedPtr<Tracked> base(d);
    EXPECT_EQ(2, referenceCount(d.get()));
    // The object must outlive the handle of its own type, since the base handle still counts; that
    // one later deletes it through the virtual destructor.
    d.reset();
    EXPECT_EQ(0, Tracked::deletes);
    base.reset();
    EXPECT_EQ(1, Tracked::deletes);
}

TEST(SharedPtr, AReusedAddressGetsAFreshCell)
{
    Tracked* first = new Tracked;
    {
        core::SharedPtr<Tracked> a(first);
        core::SharedPtr<Tracked> b(a);
    }
    EXPECT_FALSE(hasReferenceCell(first));
    // The allocator usually hands the same block out again; either way the count starts afresh.
    core::SharedPtr<Tracked> c(new Tracked);
    EXPECT_EQ(1, referenceCount(c.get()));
}

TEST(ScopedPtr, ResetDeletesTheOldObject)
{
    Tracked::deletes = 0;
    {
        core::ScopedPtr<Tracked> p(new Derived);
        Tracked* same = p.get();
        // Resetting to the pointer already held must not delete it, or p would be left holding a
        // dead object.
        p.reset(same);
        EXPECT_EQ(0, Tracked::deletes);
        p.reset(new Tracked);
        EXPECT_EQ(1, Tracked::deletes);
    }
    EXPECT_EQ(2, Tracked::deletes);
}
