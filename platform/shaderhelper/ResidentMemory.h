// The helper's resident memory, read through /proc/self/statm: the descriptor is opened before
// the walls, which keep /proc out of reach.
#pragma once

namespace shaderhelper {

// The resident bytes statm gives; 0 when it cannot be read.
long long residentBytes(int statm);

} // namespace shaderhelper
