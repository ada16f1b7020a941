// The shutdown step of the engine bindings' own state.
#pragma once

// After engine::destroyEngineSystems: drops the count that EngineSystems.create took of the main
// Frame, whose window the renderer presents into.
void releaseEngineFrame();
