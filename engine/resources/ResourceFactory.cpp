/*
 * Holds a single look-up function and asks it on each request, so a change of factory takes effect
 * at once and nothing here owns one.
 */
#include "engine/resources/ResourceFactory.h"

#include "core/src/Exception"

namespace engine {

namespace {

ResourceFactoryLookup s_lookup = nullptr;

} // namespace

void installResourceFactory(ResourceFactoryLookup lookup)
{
    s_lookup = lookup;
}

ResourceFactory* currentResourceFactory()
{
    ResourceFactory* factory = s_lookup ? s_lookup() : nullptr;
    if (!factory)
        throw core::Exception("renderer not initialized");
    return factory;
}

} // namespace engine
