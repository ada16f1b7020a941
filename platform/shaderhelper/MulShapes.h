// The shapes of names as the language scopes them, and the expressions glslang would crash on
// for want of them: calls of mul, ?: of arms with no common type, case labels and vector sizes.
#pragma once

#include "platform/shaderhelper/ScopeWalk.h"

#include <memory>
#include <string>

namespace shaderhelper::sourcetext {

// The sizes of mul's arguments. glslang shortens a mismatched argument to fit the other, and
// reads a null node when the shortened matrix would have one row or one column, or when an
// argument is an array (Direct3D 9 wants the inner sizes equal in any case). The guard has no
// types: it keeps the type each name is declared with, and reads an argument's size where its
// form is plain (a name, an element, a member, a swizzle, a call, a constructor or a cast). A
// call that may hold a one-wide value in any other form is refused. Names live in their block,
// a function's parameters in its body and members in their struct. The same shapes decide the
// ?: whose arms glslang cannot bring to one type and the names a case label may read.
class MulShapes
{
public:
    // The brackets are read from a walk of its own, fed in feed.
    MulShapes();
    // The brackets are read from the caller's walk, fed each token before feed.
    explicit MulShapes(const ScopeWalk& walk);
    ~MulShapes();
    MulShapes(const MulShapes&) = delete;
    MulShapes& operator=(const MulShapes&) = delete;

    // Takes each token glslang will parse, in order; the error for what glslang would crash on
    // there, or empty.
    const std::string& feed(const Tok& t);
    // The steps feed took since the last call (tokens scanned again, names looked up), for the
    // source's budget.
    size_t takeSteps();

private:
    class State;
    std::unique_ptr<ScopeWalk> m_ownWalk;
    std::unique_ptr<State> m_state;
};

} // namespace shaderhelper::sourcetext
