// The method tables and property lists of the engine classes, one pair per binding file, for
// the registrar's order table.
#pragma once

#include <lua.hpp>

extern const luaL_Reg kMeshFunctions[];

extern const luaL_Reg kMaterialFunctions[];
extern const char* kMaterialProperties[];

extern const luaL_Reg kAnimationFunctions[];
extern const char* kAnimationProperties[];
extern const luaL_Reg kAnimationControllerFunctions[];
extern const luaL_Reg kAnimationStateFunctions[];
extern const char* kAnimationStateProperties[];

extern const luaL_Reg kHeightmapBuilderFunctions[];
