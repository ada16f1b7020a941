#include "bindings/NodeProxies.h"

#include "bindings/EngineClasses.h"
#include "host/ObjectGlue.h"

namespace {

lua_State* s_state = nullptr;
engine::Node::DestroyedCallback s_previous = nullptr;

// Runs inside finalisers and inside other bindings: it allocates nothing and runs no script
// code. A counted node (a camera, a listener) dies only at its last count, when its proxy is
// already gone.
void nodeDestroyed(engine::Node* node)
{
    if (s_previous)
        s_previous(node);
    if (s_state)
        disposeBorrowedNodeProxy(s_state, node);
}

} // namespace

void disposeBorrowedNodeProxy(lua_State* L, engine::Node* node)
{
    if (!lua_checkstack(L, 3) || !pushMappedProxy(L, node, classOf<engine::Node>()))
        return;
    ObjectProxy* proxy = toProxy(L, -1);
    if (proxy && !proxy->release)
        disposeProxy(L, -1);
    lua_pop(L, 1);
}

void followNodeDestruction(lua_State* L)
{
    // A second state replaces the first; the callback stays installed once.
    if (!s_state)
        s_previous = engine::Node::setDestroyedCallback(nodeDestroyed);
    s_state = L;
}

void detachNodeProxies()
{
    if (!s_state)
        return;
    engine::Node::setDestroyedCallback(s_previous);
    s_previous = nullptr;
    s_state = nullptr;
}

bool pushLiveNode(lua_State* L, const engine::NodeRef& node)
{
    pushNode(node.get(), L);
    if (node || lua_isnil(L, -1))
        return static_cast<bool>(node);
    // Finalisers run by the proxy's allocation destroyed the node before the map held the
    // proxy, so the callback could not find it.
    disposeProxy(L, -1);
    lua_pop(L, 1);
    lua_pushnil(L);
    return false;
}
