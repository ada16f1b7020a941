-- Every engine class in one script: an object of each class that has objects, the plain
-- function classes called where they may be, each getter that fetches through the object map
-- checked for identity, and each link the engine holds. Half of the objects are dropped and
-- collected half way; the rest stay in the global everyClass until the state closes.
--
-- The working directory holds ship.model (a lamp and a skinned hull) and walk.animation. The
-- engine is made here unless the caller made one. RenderWindow needs a window and is left to
-- the window cases.

local function same(a, b, what)
    if a ~= b then
        error(what .. ": " .. tostring(a) .. " is not " .. tostring(b), 2)
    end
end

if not pcall(Renderer.active) then
    assert(EngineSystems.create{renderEngine = "opengl", width = 64, height = 64, dontAdjustFrame = true,
                                physicsEngine = "null", audioEngine = "null"})
end

local kept = {}
local dropped = {}

-- The renderer and its filters: one proxy each, however they are reached.
local renderer = Renderer.active()
same(Renderer.active(), renderer, "Renderer.active")
kept.renderer = renderer
kept.ssao = Renderer.getSSAOFilter()
same(renderer:getSSAOFilter(), kept.ssao, "getSSAOFilter")
kept.fog = Renderer.getFogFilter()
same(Renderer.getFogFilter(), kept.fog, "getFogFilter")
dropped.tonemapper = Renderer.getTonemapper()
same(Renderer.getTonemapper(), dropped.tonemapper, "getTonemapper")
dropped.tonemapper:setSaturation(0.5)

-- Resources and the material that holds them.
local texture = RenderableTexture.create(Image.create(2, 2))
local shader = RenderableShader.create()
local stone = Material.create("every/stone")
stone:setDiffuseMap(texture)
stone:setShader(shader)
same(stone:getDiffuseMap(), texture, "Material.getDiffuseMap")
same(stone:getShader(), shader, "Material.getShader")
same(Material.findMaterialByName("every/stone"), stone, "findMaterialByName")
kept.fog:setParticleTexture(texture)
same(kept.fog:getParticleTexture(), texture, "FogFilter.getParticleTexture")
dropped.buffer = RenderBuffer.create(8, 8, "rgba_8")
dropped.player = VPXPlayer.create()
kept.texture, kept.shader, kept.stone = texture, shader, stone

-- Meshes: a kept source, segments' materials, a renderable mesh and an occluder.
local box = Mesh.createBox()
box:setMaterial(stone)
same(box:getSegment(1).material, stone, "Mesh.getSegment")
local renderable = RenderableMesh.create(box, true)
-- The back end keeps its own copy of the source; one proxy for it.
local source = renderable:getSourceData()
same(renderable:getSourceData(), source, "RenderableMesh.getSourceData")
same(source:getNumVertices(), box:getNumVertices(), "the kept source")
same(renderable:getMaterials()[1], stone, "RenderableMesh.getMaterials")
kept.box, kept.renderable = box, renderable

-- A scene: entities on nodes, each found again from its node.
local scene = Scene.createQuadTreeScene(64, 3)
local meshNode = scene:addNode()
meshNode:setName("mesh")
local entity = MeshEntity.create(renderable)
meshNode:setRenderEntity(entity)
same(meshNode:getRenderEntity(), entity, "Node.getRenderEntity")
same(meshNode:getMeshEntity(), entity, "Node.getMeshEntity")
same(entity:getNode(), meshNode, "RenderEntity.getNode")
same(entity:getMesh(), renderable, "MeshEntity.getMesh")
same(entity:getMaterials()[1], stone, "MeshEntity.getMaterials")
same(scene:findNode("mesh"), meshNode, "Scene.findNode")
local lightNode = scene:createLight("point", vec(1, 1, 1), vec(0, 2, 0), 5)
same(lightNode:getLightEntity(), lightNode:getRenderEntity(), "Node.getLightEntity")
local occluder = OccluderEntity.create()
occluder:setMesh(Mesh.createBox(1, 1, 1))
dropped.occluderMesh = occluder:getMesh()
local occluderNode = scene:addNode()
occluderNode:setRenderEntity(occluder)
same(occluderNode:getOccluderEntity(), occluder, "Node.getOccluderEntity")
dropped.light = LightEntity.create("spot")
kept.scene, kept.entity, kept.occluder = scene, entity, occluder

-- A camera set into the scene, its controller, and a frame of the renderer.
local camera = Camera.create(1, 1, 0.1, 100)
camera:setScene(scene)
camera:setPosition(0, 2, -10)
local controls = CameraControls.create(camera, 2)
same(controls:getCamera(), camera, "CameraControls.getCamera")
controls:update(0.016)
renderer:beginRender()
renderer:renderScene(scene, camera)
Graphics.setViewport(0, 0, 64, 64)
Graphics.clear("000000FF")
Graphics.blit(texture)
renderer:endRender()
kept.camera, kept.controls = camera, controls

-- The plain function classes: debug drawing and immediate mode between its brackets.
DebugDraw.drawLine3(vec(0, 0, 0), vec(1, 1, 1))
DebugDraw.drawSphere(vec(0, 0, 0), 1, "FF0000FF")
DebugDraw.drawText("every class", vec(1, 1))
ImmediateMode.beginDraw()
ImmediateMode.drawLine(0, 0, 10, 10)
ImmediateMode.fillRect(1, 1, 4, 4, "00FF00FF")
ImmediateMode.endDraw()

-- Particles: a system of emitters, an entity with a mesh distribution and a skeleton.
local system = ParticleSystem.create()
local emitter = ParticleEmitter.create()
emitter:setTexture(texture)
same(emitter:getTexture(), texture, "ParticleEmitter.getTexture")
system:addParticleEmitter(emitter)
dropped.emitter = ParticleEmitter.create()
system:addParticleEmitter(dropped.emitter)
local particles = ParticleEntity.create(system)
local cdf = MeshCDF.create(Mesh.createSphere(1))
particles:setMesh(cdf)
same(particles:getMesh(), cdf, "ParticleEntity.getMesh")
particles:setHeightmap(texture)
same(particles:getHeightmap(), texture, "ParticleEntity.getHeightmap")
local particleNode = scene:addNode()
particleNode:setRenderEntity(particles)
particles:update(0.1)
kept.system, kept.emitter, kept.particles, kept.cdf = system, emitter, particles, cdf

-- Models: loaded twice, instantiated; the hull's skeleton reused by the particles.
local ship = Model.load("ship.fbx")
dropped.ship = Model.load("ship.fbx", false)
local shipRoot = ship:instantiate(scene)
same(ship:findNode("hull"), ship:getNode(2), "Model.findNode")
local hull = shipRoot:findNode("hull")
local skeleton = hull:getMeshEntity():getSkeleton()
assert(getmetatable(skeleton) == Skeleton, "a skeleton")
same(hull:getMeshEntity():getSkeleton(), skeleton, "MeshEntity.getSkeleton")
particles:setSkeleton(skeleton)
same(particles:getSkeleton(), skeleton, "ParticleEntity.getSkeleton")
kept.ship, kept.skeleton = ship, skeleton

-- Fonts and asset processors.
kept.font = Font.create("fixedsys")
dropped.processor = AssetProcessor.find("Model", "crate.obj")
same(AssetProcessor.find("Model", "other.obj"), dropped.processor, "AssetProcessor.find")

-- Animation: states in a controller bound to scene nodes.
local walk = Animation.load("walk.fbx")
local controller = AnimationController.create()
controller:bind(shipRoot)
controller:addClip(walk, "walk")
local state = controller:getAnimationState(1)
same(controller:getAnimationState(1), state, "AnimationController.getAnimationState")
same(state:getAnimation(), walk, "AnimationState.getAnimation")
controller:play("walk")
controller:update(0.1)
kept.walk, kept.controller, kept.state = walk, controller, state

-- Physics on the null back end: shapes, a collision mesh behind a mesh shape, bodies on nodes.
local physics = PhysicsEngine.active()
same(PhysicsEngine.active(), physics, "PhysicsEngine.active")
local world = DynamicsWorld.create()
world:setGravity(0, -9.81, 0)
local collisionMesh = CollisionMesh.create(Mesh.createBox(1, 1, 1))
local meshShape = CollisionShape.createMesh(collisionMesh)
dropped.plane = CollisionShape.createPlane(vec(0, 1, 0), 0)
dropped.sphere = CollisionShape.createSphere(1)
local body = RigidBody.create(world, CollisionShape.createBox(vec(1, 1, 1)), "dynamic", 1, 1)
local material = PhysicsMaterial.create(world)
body:setMaterial(material)
meshNode:setRigidBody(body)
same(meshNode:getRigidBody(), body, "Node.getRigidBody")
dropped.staticBody = RigidBody.create(world, meshShape, "static", 0, 1)
dropped.character = CharacterController.create(world, occluderNode, 0.5, 1.8)
dropped.character:move(vec(0, 0, 1), {})
renderer:renderSceneAndSimulatePhysics(scene, camera, world)
kept.physics, kept.world, kept.collisionMesh, kept.meshShape = physics, world, collisionMesh, meshShape
kept.body, kept.material = body, material

-- Audio on the null back end: a source on a node, the listener following the camera.
local audio = AudioEngine.active()
same(AudioEngine.active(), audio, "AudioEngine.active")
local audioWorld = AudioWorld.create()
local listener = AudioListener.create()
listener:setTransform(camera:getLocalToWorldMatrix())
local sample = Sample.load("blip.wav")
same(Sample.getSampleByFilename("blip.wav"), sample, "Sample.getSampleByFilename")
local source = SoundSource.create(audioWorld)
particleNode:setSoundSource(source)
same(particleNode:getSoundSource(), source, "Node.getSoundSource")
same(source:getNode(), particleNode, "SoundSource.getNode")
source:play(sample, false, 1)
audio:beginFrame()
audio:render(audioWorld, listener)
audio:endFrame()
kept.audio, kept.audioWorld, kept.listener, kept.sample, kept.source = audio, audioWorld, listener, sample, source

-- Terrain.
local builder = HeightmapBuilder.create()
builder:tessellateTile(0, 0, 1, 2, nil, nil, 0, 0, 0, 0)
dropped.terrain = builder:createMesh()
kept.builder = builder

-- Half of it goes now; what the engine links to stays reachable through what is kept.
dropped = nil
collectgarbage()
collectgarbage()
same(box:getSegment(1).material, stone, "a segment's material after the collection")
same(meshNode:getRenderEntity(), entity, "an entity after the collection")
same(meshShape ~= nil and collisionMesh:isDisposed(), false, "a collision mesh after the collection")
renderer:beginRender()
renderer:renderScene(scene, camera)
renderer:endRender()

everyClass = kept
