// Counts are keyed by address, so a handle of a base made from a derived object must land on
// the object's own cell: every base of a counted class sits at offset 0.
#pragma once

#include "core/src/SharedPtr"

#include <gtest/gtest.h>

#include <typeinfo>

namespace testing_support {

template <typename Base, typename Derived>
void expectBaseSharesTheCell(const core::SharedPtr<Derived>& handle)
{
    Base* base = handle.get();
    ASSERT_EQ(static_cast<void*>(handle.get()), static_cast<void*>(base))
        << typeid(Base).name() << " is not at offset 0";
    core::SharedPtr<Base> baseHandle(base);
    EXPECT_EQ(handle.countCell(), baseHandle.countCell()) << typeid(Base).name();
    EXPECT_EQ(2, *baseHandle.countCell());
}

// Takes the object over and checks every listed base against it.
template <typename Derived, typename... Bases>
void expectBasesAtOffsetZero(Derived* object)
{
    core::SharedPtr<Derived> handle(object);
    (expectBaseSharesTheCell<Bases>(handle), ...);
}

} // namespace testing_support
