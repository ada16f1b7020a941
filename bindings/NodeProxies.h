// Node proxies borrow their nodes, so they must never outlive them: once the bindings follow
// node destruction, every node the engine destroys takes its proxy with it, whichever path
// destroyed it (a scene's removal or deletion, a model's reload). And pushing a node allocates,
// which may run finalisers that destroy that very node: the push checks the node again after.
#pragma once

#include "engine/scene/Node.h"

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
