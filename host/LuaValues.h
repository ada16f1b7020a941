// Vectors, matrices, colours, ranges and shapes as the scripts write them: plain Lua tables read
// into the native records, and built back through the scripts' own globals vec and mat.create.
//
// Reading is lenient about elements and strict about shapes: a value that must be a table raises
// the type error "%s expected, got %s" naming the kind, while a missing or non-numeric element
// reads as 0. Vec elements are read raw, matrix rows with ordinary (metamethod-aware) access and
// shape fields raw. A nested value that is not what it must be (a matrix row, a shape's pos or
// radius) is reported against the argument that holds it.
//
// Numbers are narrowed to float as IEEE does: huge values become infinities.
#pragma once

#include "core/src/Color"
#include "core/src/Geometry"
#include "core/src/Mat"
#include "core/src/Vec"

#include <lua.hpp>

// luaL_checknumber narrowed to float.
float checkFloat(lua_State* L, int index);
// luaL_optnumber narrowed to float.
float optFloat(int index, lua_State* L, float defaultValue);

// Element 1 of the vec at argument 3.
float checkVec1(lua_State* L);
float* checkVec2(lua_State* L, float out[2], int index);
core::Vec3& checkVec3(lua_State* L, core::Vec3& out, int index);
// Three numbers at index..index + 2 when the value at index is a number (or a numeric string),
// each checked as a number; otherwise the vec at index.
core::Vec3& checkVec3OrNumbers(lua_State* L, core::Vec3& out, int index);
float* checkVec4(lua_State* L, float out[4], int index);
// The numbers at arguments 2..5 when argument 2 is a number, otherwise the vec at 2.
float* checkVec4OrNumbers(lua_State* L, float out[4]);

// The mat at argument 2: rows x, y, z. Every row must be a table ("vec").
core::Mat3& checkMat3(lua_State* L, core::Mat3& out);
// Rows x, y, z as the axes and w as the translation, each a vec of 3.
core::Mat4x3& checkMat4x3(lua_State* L, core::Mat4x3& out, int index);
// Rows x, y, z, w, each a vec of 4.
core::Mat4& checkMat4(lua_State* L, core::Mat4& out, int index);

// A text of exactly 6 or 8 hex digits (a number is first converted to its text, in place), or a
// table whose elements 1..4 are red, green, blue and alpha; each element keeps the low byte of
// its integer part, and non-numbers and infinities give 0.
core::Color& checkColor(lua_State* L, core::Color& out, int index);
// checkColor of the value at an absolute index whose lua_type the caller has already read.
core::Color& checkColorOfType(lua_State* L, core::Color& out, int index, int type);

// Elements 1 and 2 of the table at argument 2.
float* checkRange(lua_State* L, float out[2]);

// {pos = vec, radius = number}, fields read raw.
core::Sphere& checkSphere(lua_State* L, core::Sphere& out, int index);
// {pos = vec, hsize = vec}, the centre and half size, fields read raw; min = pos - hsize and
// max = pos + hsize, unchecked.
core::Box& checkBox(lua_State* L, core::Box& out, int index);
// {n = vec, d = number}, fields read raw; the normal is used as it is.
core::Plane& checkPlane(lua_State* L, core::Plane& out, int index);
// Four numbers nx, ny, nz, d at index..index + 3 when the value at index is a number, otherwise
// the plane at index.
core::Plane& checkPlaneOrNumbers(int index, core::Plane& out, lua_State* L);
// {pos = vec, dir = vec}, fields read raw.
core::Ray& checkRay(lua_State* L, core::Ray& out, int index);

// The builders leave one new value on the stack. They look up the global vec (and mat.create) at
// every call and call it with one result, so whatever it returns is the value, and an error it
// raises unwinds through the calling native frames to the calling Lua function: callers hold
// their resources by RAII. Each builder checks the stack room it needs itself; a caller that
// collects many results checks room for those.

// vec(x, y, 0, 0)
void pushVec2(const float v[2], lua_State* L);
// vec(x, y, z, 0)
void pushVec3(const core::Vec3& v, lua_State* L);
// vec(x, y, z, w)
void pushVec4(const core::Vec4& v, lua_State* L);
// vec(r, g, b, a), each byte as a number 0..255.
void pushColor(lua_State* L, const core::Color& color);
// mat.create(vec(row 0), vec(row 1), vec(row 2), vec(row 3)), each row of four elements.
void pushMat4(lua_State* L, const core::Mat4& m);
// A plain table {pos = vec of the centre, hsize = vec of the half size}.
void pushBox(lua_State* L, const core::Box& box);
