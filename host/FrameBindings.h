// The Lua classes Frame, Menu and Cursor.
#pragma once

#include "core/src/Cursor"
#include "core/src/Menu"
#include "host/Frame.h"
#include "host/ObjectGlue.h"

#include <lua.hpp>

template <>
struct ClassTraits<Frame> : ClassKind<Ownership::Counted>
{
    static constexpr const char* name = "Frame";
};

template <>
struct ClassTraits<core::Menu> : ClassKind<Ownership::Counted>
{
    static constexpr const char* name = "Menu";
};

template <>
struct ClassTraits<core::Cursor> : ClassKind<Ownership::Counted>
{
    static constexpr const char* name = "Cursor";
};

// Registers Frame, Menu and Cursor, in that order.
void registerFrameClasses(lua_State* L);

// The name of the first row whose value is value, or "???".
void pushEnumName(const EnumEntry* table, int value, lua_State* L);
