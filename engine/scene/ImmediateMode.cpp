/*
 * Unbinds a dying back end, leaving any other one bound.
 */
#include "engine/scene/ImmediateMode.h"

#include "engine/scene/Immediate.h"

namespace engine {

ImmediateMode::~ImmediateMode()
{
    if (immediate::getBackEnd() == this)
        immediate::init(nullptr);
}

} // namespace engine
