#include "engine/scene/PhysicsEngine.h"

#include "core/src/Exception"
#include "engine/scene/PhysicsEngineNull.h"

namespace engine {

PhysicsEngine* g_currentPhysicsEngine = nullptr;

PhysicsEngine::~PhysicsEngine()
{
    // A collision mesh made after this must not reach a freed engine.
    if (g_currentPhysicsEngine == this)
        g_currentPhysicsEngine = nullptr;
}

PhysicsEngine* PhysicsEngine::create(int type)
{
    if (type != 0)
        throw core::Exception("Invalid physics engine");
    PhysicsEngine* engine = new PhysicsEngineNull;
    g_currentPhysicsEngine = engine;
    return engine;
}

} // namespace engine
