// The Lua class NativeSaveGameOutputStream over the save-game writer.
#include "host/SaveGameBindings.h"

#include "core/src/SharedPtr"
#include "host/LuaHelpers.h"

namespace {

NativeSaveGameOutputStream* stream(lua_State* L)
{
    return checkObject<NativeSaveGameOutputStream>(L, 1);
}

NativeSaveGameOutputStream* openStream(lua_State* L)
{
    NativeSaveGameOutputStream* writer = stream(L);
    if (!writer->isOpen())
        luaL_error(L, "save game stream not open");
    return writer;
}

// The proxy's environment table anchors what the writer has written; the writer lives exactly
// as long as its proxy.
int saveCreate(lua_State* L)
{
    int32_t version = checkInt32(L, 1);
    pushNewObject<NativeSaveGameOutputStream>(L, new NativeSaveGameOutputStream(version));
    lua_newtable(L);
    lua_setfenv(L, -2);
    return 1;
}

int saveOpenFile(lua_State* L)
{
    NativeSaveGameOutputStream* writer = stream(L);
    writer->openFile(luaL_checkstring(L, 2));
    return 0;
}

int saveOpenBuffer(lua_State* L)
{
    stream(L)->openBuffer();
    return 0;
}

int saveClose(lua_State* L)
{
    openStream(L)->close();
    return 0;
}

// The whole body, zero bytes included, in buffer mode; nil with a path.
int saveGetBuffer(lua_State* L)
{
    NativeSaveGameOutputStream* writer = openStream(L);
    if (writer->hasPath()) {
        lua_pushnil(L);
        return 1;
    }
    const core::Array<uint8_t>& body = writer->body();
    lua_pushlstring(L, reinterpret_cast<const char*>(body.data()), static_cast<size_t>(body.size()));
    return 1;
}

int saveOpenChunk(lua_State* L)
{
    NativeSaveGameOutputStream* writer = openStream(L);
    size_t length = 0;
    const char* id = luaL_checklstring(L, 2, &length);
    writer->openChunk(id, length);
    return 0;
}

int saveCloseChunk(lua_State* L)
{
    NativeSaveGameOutputStream* writer = openStream(L);
    if (!writer->hasOpenChunk())
        luaL_error(L, "no open chunk");
    writer->closeChunk();
    return 0;
}

int saveWriteValue(lua_State* L)
{
    NativeSaveGameOutputStream* writer = openStream(L);
    lua_settop(L, 2);
    lua_getfenv(L, 1);
    // The script code the write runs may dispose the proxy by other means or let it be collected;
    // this count keeps the writer until the write is over.
    core::SharedPtr<NativeSaveGameOutputStream> running(writer);
    writer->writeValue(L, 2, 3);
    return 0;
}

// Refused during a write; otherwise the dispose every object has.
int saveDispose(lua_State* L)
{
    ObjectProxy* proxy = checkProxy(L, 1);
    if (proxy->object) {
        if (NativeSaveGameOutputStream* writer = optObject<NativeSaveGameOutputStream>(L, 1))
            writer->checkIdle();
    }
    disposeProxy(L, 1);
    return 0;
}

const luaL_Reg kSaveGameFunctions[] = {
    {"create", guarded<saveCreate>},
    {"openFile", guarded<saveOpenFile>},
    {"openBuffer", guarded<saveOpenBuffer>},
    {"close", guarded<saveClose>},
    {"getBuffer", guarded<saveGetBuffer>},
    {"openChunk", guarded<saveOpenChunk>},
    {"closeChunk", guarded<saveCloseChunk>},
    {"writeValue", guarded<saveWriteValue>},
    {"dispose", guarded<saveDispose>},
    {nullptr, nullptr},
};

} // namespace

void registerSaveGameClasses(lua_State* L)
{
    registerClass<NativeSaveGameOutputStream>(L, kSaveGameFunctions);
}
