// The display resolutions a renderer reports: sorted by width, then height, each size once.
#pragma once

#include "core/src/Array"
#include "engine/scene/Resolution.h"

#include <algorithm>

namespace engine {

inline void sortResolutions(core::Array<Resolution>& list)
{
    auto less = [](const Resolution& a, const Resolution& b) {
        return a.width != b.width ? a.width < b.width : a.height < b.height;
    };
    std::sort(list.begin(), list.end(), less);
    auto same = [](const Resolution& a, const Resolution& b) { return a.width == b.width && a.height == b.height; };
    list.resize(int(std::unique(list.begin(), list.end(), same) - list.begin()));
}

} // namespace engine
