// Node proxies borrow their nodes, so they must never outlive them: once the bindings follow
// node destruction, every node the engine destroys takes its proxy with it, whichever path
// destroyed it (a scene's removal or deletion, a model's reload). And pushing a node allocates,
// which may run finalisers that destroy that very node: the push checks the node again after.
#pragma once

#include "engine/scene/Node.h"
#include "host/ObjectGlue.h"

#include <lua.hpp>

// From now on a destroyed node's borrowing proxy is disposed. The previous callback is kept for
// detachNodeProxies and still called.
void followNodeDestruction(lua_State* L);

// Pushes the node's proxy (pushNode), or nil when the node is gone, also when it went while its
// proxy was being made. True when a live node was pushed.
bool pushLiveNode(lua_State* L, const engine::NodeRef& node);

// Disposes the node's proxy when the map holds a borrowing one; counted proxies (cameras,
// listeners) are their objects' owners and are left alone. Allocates nothing.
void disposeBorrowedNodeProxy(lua_State* L, engine::Node* node);

// dispose and __gc of a class whose objects list borrowed nodes (scenes, models): disposeNodes
// disposes the proxies of the listed nodes first, then the object's own proxy goes, even while
// another proxy keeps the object. Never raises and allocates nothing, as a finaliser must.
template <typename T, void (*disposeNodes)(lua_State*, T*)>
int disposeWithNodeProxies(lua_State* L)
{
    ObjectProxy* proxy = toProxy(L, 1);
    if (!proxy)
        return 0;
    if (proxy->object && proxyIsA(L, 1, classOf<T>()))
        disposeNodes(L, static_cast<T*>(proxy->object));
    disposeProxy(L, 1);
    return 0;
}
