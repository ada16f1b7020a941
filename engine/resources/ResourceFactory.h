// What makes a back end's textures and meshes: the current renderer. The resources reach it
// through a look-up the renderer installs, so that they, and the assets over them, call nothing
// above this folder.
#pragma once

namespace engine {

class RenderableMesh;
class RenderableTexture;

class ResourceFactory
{
public:
    virtual ~ResourceFactory() {}

    // New objects owned by the caller.
    virtual RenderableMesh* createRenderableMesh() = 0;
    virtual RenderableTexture* createRenderableTexture() = 0;
};

// Answers the current factory, or null while there is none.
using ResourceFactoryLookup = ResourceFactory* (*)();

// Replaces the look-up; null removes it.
void installResourceFactory(ResourceFactoryLookup lookup);

// The current factory; throws core::Exception "renderer not initialized" when there is none.
ResourceFactory* currentResourceFactory();

} // namespace engine
