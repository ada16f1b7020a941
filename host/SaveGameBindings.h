// The Lua class of the save-game writer.
#pragma once

#include "host/ObjectGlue.h"
#include "host/SaveGameWriter.h"

#include <lua.hpp>

template <>
struct ClassTraits<NativeSaveGameOutputStream> : ClassKind<Ownership::Counted>
{
    static constexpr const char* name = "NativeSaveGameOutputStream";
};

// Registers the class NativeSaveGameOutputStream.
void registerSaveGameClasses(lua_State* L);
