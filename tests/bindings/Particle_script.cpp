// Particle emitters and systems, mesh distributions and the asset processors in the real
// executable, which has no renderer: the renderer errors of Model and Font come from here too.
#include "ScriptCases.h"

namespace {

// fmt(v): numbers rounded, ranges and vecs as their elements, everything else through tostring.
const char* const kSetup = R"(
function fmt(v)
    if type(v) == "number" then return tostring(math.floor(v * 1000 + 0.5) / 1000 + 0) end
    if type(v) == "table" then
        local t = {}
        for i = 1, (getmetatable(v) == vec and 3 or 2) do t[i] = fmt(v[i]) end
        return "{" .. table.concat(t, " ") .. "}"
    end
    return tostring(v)
end
-- name, default, a value to set, a second value set through the property.
fields = {
    {"EmitterShape", "BoxShape", "MeshShape", "BoxShape"},
    {"EmissionRate", 0, 2.5, 4},
    {"EmissionTime", 0, 3, 1},
    {"MaxParticles", 0, 12, 7},
    {"SpawnBurst", false, true, false},
    {"SprayAngle", {0, 0}, {10, 20}, {30, 5}},
    {"BoxMin", vec(0, 0, 0), vec(-1, -2, -3), vec(4, 5, 6)},
    {"BoxMax", vec(0, 0, 0), vec(1, 2, 3), vec(7, 8, 9)},
    {"Velocity", {0, 0}, {1, 2}, {3, 4}},
    {"FrameRate", 0, 24, 12},
    {"FrameSize", 0, 64, 0},
    {"FrameCount", 0, 16, 0},
    {"Lifetime", {0, 0}, {1, 1.5}, {2, 3}},
    {"Color", vec(0, 0, 0), vec(0.5, 0.25, 1), vec(1, 0, 0)},
    {"ColorAnimation", false, true, false},
    {"Opacity", 1, 0.5, 0},
    {"FadeIn", 0, 0.25, 0.5},
    {"FadeOut", 0, 0.75, 1},
    {"Size", {0, 0}, {0.5, 2}, {1, 1}},
    {"Gravity", vec(0, 0, 0), vec(0, -9.5, 0), vec(1, 0, 0)},
    {"AirResistance", 0, 0.5, 2},
    {"RotationSpeed", 0, 2, -1},
    {"RandomInitialRotation", true, false, true},
    {"BlendMode", "Translucent", "Additive", "Translucent"},
    {"ObjectSpace", false, true, false},
    {"ClampToGroundPlane", false, true, false},
    {"DepthBias", 0, 0.125, -0.5},
}
-- Each row: default by getter and property, set and read back, set by property and read back.
-- The first mismatch, or "ok".
function checkFields()
    local e = ParticleEmitter.create()
    for _, row in ipairs(fields) do
        local name, default, value, other = row[1], row[2], row[3], row[4]
        local got = {fmt(e["get" .. name](e)), fmt(e[name])}
        e["set" .. name](e, value)
        got[3] = fmt(e["get" .. name](e))
        e[name] = other
        got[4] = fmt(e["get" .. name](e))
        local want = {fmt(default), fmt(default), fmt(value), fmt(other)}
        for i = 1, 4 do
            if got[i] ~= want[i] then
                return name .. " " .. i .. ": " .. got[i] .. " instead of " .. want[i]
            end
        end
    end
    return "ok", #fields
end
e = ParticleEmitter.create()
)";

// checkFields compares strings from fmt, which rounds numbers to three decimals so small float
// errors don't matter, and prints three elements of a vec but two of a range. For EmissionRate the
// four comparisons expect 0 by getter, 0 by property, 2.5 after setEmissionRate(2.5) and 4 after
// e.EmissionRate = 4, so a result starting "EmissionRate 3" points at the setter call. The 27 in
// the first row is #fields and has to change with the number of rows in that table. checkFields
// writes to a local e that hides the global one, so the emitter used by the later rows keeps its
// defaults.
TEST(ParticleScript, EmittersAndSystems)
{
    // A leading number given to setColor is the colour index, 0 to 3. setColor(2, 0.5, 0.25, 1)
    // writes colour 2, while setColor(1, 0, 0) picks colour 1, finds two numbers where three are
    // needed and fails; a vec without an index goes to colour 0. The row expecting colour 0 to be
    // {0 0 0} stands before the one that writes it. Enum words must match exactly, case included.
    // A range getter returns a new table, so changing a[1] leaves the emitter alone, and a third
    // removal after two additions must raise no error.
    expectScriptCases(kSetup, {
        {"every field", "return checkFields()", "ok, 27"},
        {"no texture", "return e:getTexture(), e.Texture", "nil, nil"},
        {"a range is a fresh table", "local a = e:getVelocity() a[1] = 5 return fmt(e:getVelocity()), a ~= e.Velocity",
         "{0 0}, true"},
        {"a range needs a table", "e:setLifetime(1, 2)", "error: range expected"},
        {"a vec needs numbers", "e:setBoxMin('x')", "error: vec"},
        {"enum words", "e:setBlendMode('additive')", "error: invalid enum"},
        {"no material blend modes", "e:setBlendMode('Opaque')", "error: invalid enum"},
        {"shape words", "e:setEmitterShape('Box')", "error: invalid enum"},
        {"a leading number is the index",
         "e:setColor(2, 0.5, 0.25, 1) return fmt(e:getColor(2)), fmt(e:getColor()), fmt(e:getColor(0))",
         "{0.5 0.25 1}, {0 0 0}, {0 0 0}"},
        {"a vec after the index", "e:setColor(3, vec(1, 1, 0)) return fmt(e:getColor(3))", "{1 1 0}"},
        {"three numbers from index 1", "e:setColor(1, 0, 0) return fmt(e:getColor(1))",
         "error: number expected, got no value"},
        {"colour 0 from a vec", "e:setColor(vec(0, 1, 0)) return fmt(e:getColor(0))", "{0 1 0}"},
        {"index 4", "e:setColor(4, vec(1, 1, 1))", "error: invalid color index"},
        {"index -1", "e:getColor(-1)", "error: invalid color index"},
        {"index 4 read", "e:getColor(4)", "error: invalid color index"},
        {"Mesh has no accessor", "return e.Mesh", "error: internal error: property accessor not found"},
        {"Skeleton has no accessor", "e.Skeleton = 1", "error: internal error: property accessor not found"},
        {"booleans only", "e:setSpawnBurst(1)", "error: boolean expected, got number"},
        {"a system's emitters", "local s = ParticleSystem.create() s:addParticleEmitter(e) s:addParticleEmitter(e) "
                                "s:removeParticleEmitter(e) s:removeParticleEmitter(e) s:removeParticleEmitter(e) "
                                "s:updateTimeStamp() s:clear() return 'done'",
         "done"},
        {"a system takes emitters only", "ParticleSystem.create():addParticleEmitter(ParticleSystem.create())",
         "error: ParticleEmitter expected, got userdata"},
        {"a system for the emitter", "e:setBlendMode(ParticleSystem.create())", "error: string expected"},
    });
}

// An entity on a scene node, updated by the script: 10 particles a second living 1 s each.
TEST(ParticleScript, AnEntityOnASceneNode)
{
    // With steps of 0.1 s and a rate of 10, about one particle is born per step. Both ends of the
    // lifetime range are 1, which takes chance out of the timing, and the limit of 20 is above the
    // 10 or so alive at once. With an emission time of 0.5, steps(5) reaches the end of emission
    // and steps(11) adds 1.1 s, longer than the last particle lives, so the entity is no longer
    // alive. After stop, 15 steps outlast the old particles, so being alive again comes from
    // start. Both rows that change the emission time call updateTimeStamp afterwards.
    expectScriptCases(R"(
        scene = Scene.createSimpleScene()
        k = ParticleEmitter.create() k:setEmissionRate(10) k:setLifetime({1, 1}) k:setMaxParticles(20)
        system = ParticleSystem.create() system:addParticleEmitter(k)
        e = ParticleEntity.create(system)
        node = scene:addNode() node:setPosition(2, 3, 4) node:setRenderEntity(e)
        function steps(n) for i = 1, n do e:update(0.1) end end
    )",
                      {
                          {"alive", "steps(3) return e:isAlive(), node:getRenderEntity() == e", "true, true"},
                          {"the bounds after a reset",
                           "e:reset() local b = e:getWorldBounds() return b.pos[1], b.pos[2], b.pos[3], "
                           "b.hsize[1], b.hsize[2], b.hsize[3]",
                           "2, 3, 4, 0, 0, 0"},
                          {"an emitter with an end", "k:setEmissionTime(0.5) system:updateTimeStamp() steps(5) "
                                                     "local a = e:isAlive() steps(11) return a, e:isAlive()",
                           "true, false"},
                          {"stopped", "e:stop() k:setEmissionTime(0) system:updateTimeStamp() steps(15) "
                                      "e:start() steps(1) return e:isAlive()",
                           "true"},
                          {"without a node", "ParticleEntity.create(system):update(0.1)",
                           "error: particle system is not attached to a node"},
                          {"through RenderEntity", "return e:getPassMask(), e.Hidden", "-1, false"},
                      });
}

// A distribution has to outlive the mesh it was built from: the first row disposes the mesh and
// runs the collector before it looks at the result, which must still carry the MeshCDF metatable
// and not count as disposed.
TEST(ParticleScript, MeshDistributions)
{
    // The setup script is empty, so a box mesh and its distribution are made here without creating
    // engine systems. The two error rows tell a missing argument from an object of the wrong
    // class, which is reported as plain userdata.
    expectScriptCases("", {
        {"over a mesh", "local m = Mesh.createBox() local cdf = MeshCDF.create(m) m:dispose() collectgarbage() "
                        "return getmetatable(cdf) == MeshCDF, cdf:isDisposed()",
         "true, false"},
        {"a mesh is required", "MeshCDF.create()", "error: Mesh expected, got no value"},
        {"not a material", "MeshCDF.create(Material.create('m'))", "error: Mesh expected, got userdata"},
    });
}

// "gles2": no renderer, the engine's processors registered.
TEST(ParticleScript, AssetProcessorsAndTheRenderer)
{
    // Processors are found by asset type and file extension, so a.obj and b.obj give the same
    // proxy and a.lwo another. The collector runs twice because Lua calls a finalizer in one cycle
    // and frees the userdata in the next; find must then supply a working proxy again. The native
    // name swaps the extension and keeps the folder. In the last rows the order of checks matters:
    // a wrong keep-source argument or an unknown font name is reported before the absent renderer,
    // so 'Fixedsys' fails by its name while 'fixedsys' gets as far as the renderer error.
    expectScriptCases("EngineSystems.create({renderEngine = 'gles2'})", {
        {"one proxy", "local p = AssetProcessor.find('Model', 'a.obj') return p == AssetProcessor.find('Model', 'b.obj')",
         "true"},
        {"names", "local p = AssetProcessor.find('Model', 'a.obj') "
                  "return p:getNativeFile('dir/a.obj'), p:getFileExtension(), p:getNativeFileExtension()",
         "dir/a.model, obj, model"},
        {"lwo is another processor", "return AssetProcessor.find('Model', 'a.lwo') ~= AssetProcessor.find('Model', 'a.obj')",
         "true"},
        {"collected and found again", "AssetProcessor.find('Model', 'a.obj') collectgarbage() collectgarbage() "
                                      "return AssetProcessor.find('Model', 'x.obj'):getFileExtension()",
         "obj"},
        {"no texture processor", "AssetProcessor.find('Texture', 'a.png')",
         "error: Could not find asset processor for file: a.png"},
        {"asset type words", "AssetProcessor.find('model', 'a.obj')", "error: invalid enum"},
        {"processing a missing file", "AssetProcessor.find('Model', 'a.obj'):processFile('missing.obj') return 'ok'",
         "ok"},
        {"a model needs a renderer", "Model.load('crate.obj')", "error: renderer not initialized"},
        {"keep-source must be a boolean", "Model.load('crate.obj', 1)", "error: boolean expected, got number"},
        {"a font needs a renderer", "Font.create('fixedsys')", "error: renderer not initialized"},
        {"an image font too", "Font.load('font.png', 8)", "error: renderer not initialized"},
        {"a TrueType font too", "Font.loadTrueType('font.ttf', 12)", "error: renderer not initialized"},
        {"the name first", "Font.create('Fixedsys')", "error: unknown built-in font"},
    });
}

} // namespace
