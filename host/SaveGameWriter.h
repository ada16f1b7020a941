// The save-game writer: named chunks of tagged Lua values, strings shared through one table,
// tables and functions written once and referenced after, vectors, matrices and shapes in
// compact form; "DLVH", the version and one zlib stream on close.
#pragma once

#include "core/src/Array"
#include "core/src/ByteArrayOutputStream"
#include "core/src/HashMap"
#include "core/src/ScopedPtr"
#include "core/src/String"

#include <lua.hpp>

#include <cstdint>

class NativeSaveGameOutputStream
{
public:
    explicit NativeSaveGameOutputStream(int32_t version);

    // Values nested deeper than this are refused.
    static constexpr int kMaxDepth = 10000;

    // A write runs script code (global and metatable lookups, finalisers), which may call back
    // into the writer. Meanwhile every method that changes the writer throws "writer busy", as
    // this does.
    void checkIdle() const;

    void openFile(const char* path);
    void openBuffer();
    // Writes the file when a path is recorded (atomically: a temporary beside it, synced, then
    // renamed over it) and ends the body. A failed write keeps the body for another try.
    void close();
    bool isOpen() const { return m_body.get() != nullptr; }
    bool hasPath() const { return m_hasPath; }
    const core::Array<uint8_t>& body() const;

    void openChunk(const char* id, size_t length);
    bool hasOpenChunk() const { return m_chunkStarts.size() > 0; }
    void closeChunk();

    // Encodes the value at index. anchor is the index of the table that keeps every written
    // table and function alive, so their addresses stay theirs for the writer's life. All or
    // nothing: when it raises, the body, the table and function records and the string table are
    // as they were before the call.
    void writeValue(lua_State* L, int index, int anchor);

private:
    // The value on top of the stack, which it pops.
    void writeValueAt(lua_State* L, int depth);
    void writeNumber(double x);
    void writeString(const char* bytes, size_t length);
    void writeString(const core::String& text) { writeString(text.c_str(), static_cast<size_t>(text.length())); }
    void writeTable(lua_State* L, int depth);
    // kind: the shape's place among the shape globals, or none.
    void writeShape(lua_State* L, int index, int kind);
    void writeFunction(lua_State* L, int index);
    // Looks the object up in map; when new, records it under prefix + its address digits and
    // anchors it. Returns true when it was new; name receives its name either way.
    bool recordObject(lua_State* L, int index, core::HashMap<core::String, core::String>& map, char prefix,
                      core::String& name);
    void writeFile(const core::Array<uint8_t>& payload);
    // Takes back what the current writeValue added: bytes from bodySize on, strings past
    // stringCount, and the objects it recorded.
    void rollBack(int bodySize, int stringCount);

    core::String m_path;
    bool m_hasPath;
    core::ScopedPtr<core::ByteArrayOutputStream> m_body;
    core::Array<int> m_chunkStarts;
    core::HashMap<core::String, int> m_strings;
    core::Array<core::String> m_stringList;   // by index - 1
    core::HashMap<core::String, core::String> m_tables;
    core::HashMap<core::String, core::String> m_functions;
    int32_t m_version;
    // During writeValue: the anchor table, and the table that holds each open level's table,
    // key and value, so that deep nesting takes no Lua stack.
    int m_anchor;
    int m_walk;
    bool m_writing;
    // The identities recorded by the current writeValue, with the map of each.
    struct Recorded
    {
        core::HashMap<core::String, core::String>* map;
        core::String identity;
    };
    core::Array<Recorded> m_recorded;
};
