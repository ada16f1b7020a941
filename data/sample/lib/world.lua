-- The sample's world: the engine, a scene of generated meshes and a crate model, two lights, a
-- camera with its controller, physics on its null back end and audio through XAudio2 (or null
-- without a sound device): a picked mesh plays a blip from where it stands. With a renderer
-- the meshes are mesh entities and every frame draws the scene; without one the world prints
-- what a frame would show by its own estimate, and picks along camera rays.
local world = {}

local MATERIAL = "sample/stone"
local STONE_MAP = "textures/stone.dds"
local BLIP = "sounds/blip.wav"
-- Beyond the 40 x 40 ground's diagonal: every mesh is heard from anywhere on it.
local SOUND_RANGE = 60

local function show(v)
    return string.format("(%.2f, %.2f, %.2f)", v[1], v[2], v[3])
end

local function dot(a, b)
    return a[1] * b[1] + a[2] * b[2] + a[3] * b[3]
end

-- A point (w 1) or a direction (w 0) times a matrix of rows x, y, z, w.
local function transform(p, m, w)
    local r = {}
    for i = 1, 3 do
        r[i] = p[1] * m.x[i] + p[2] * m.y[i] + p[3] * m.z[i] + w * m.w[i]
    end
    return vec(r[1], r[2], r[3])
end

-- The engine: OpenGL with the light pre-pass (notebook true: in notebook mode; d3d9 true: on
-- Direct3D 9) when it can be made, else the engine without a renderer; XAudio2's sound when a
-- device opens, else the null audio back end. Each fallback prints its reason. Width and height
-- 0 keep the window's size.
local function createEngine(notebook, d3d9)
    local engineName = d3d9 and "d3d9" or "opengl"
    local options = {renderEngine = engineName, notebookMode = notebook == true, width = 0, height = 0,
                     physicsEngine = "null", audioEngine = "xaudio2"}
    local systems, why = EngineSystems.create(options)
    if not systems then
        -- Whichever failed, the same options with the null audio tell the two apart.
        options.audioEngine = "null"
        local nullAudio, rendererWhy = EngineSystems.create(options)
        if nullAudio then
            print("audio: none (" .. tostring(why) .. ")")
            systems = nullAudio
        else
            print("renderer: none (" .. tostring(rendererWhy) .. ")")
            options.renderEngine = "gles2"
            options.notebookMode = nil
            options.audioEngine = "xaudio2"
            systems, why = EngineSystems.create(options)
            if not systems then
                print("audio: none (" .. tostring(why) .. ")")
                options.audioEngine = "null"
                systems, why = EngineSystems.create(options)
                assert(systems, why)
            end
        end
    end
    local renderer
    if options.renderEngine == engineName then
        renderer = Renderer.active()
        local path = notebook and "notebook mode" or "light pre-pass"
        if d3d9 then
            -- This back end names no renderer.
            print(string.format("renderer: d3d9, %s", path))
        else
            print(string.format("renderer: opengl, %s, %s", path, renderer:getRendererInfo().renderer))
        end
    end
    print(string.format("engine: renderer %s, physics null, audio %s", renderer and engineName or "none",
                        options.audioEngine))
    return systems, renderer, options.audioEngine
end

-- The camera's lens. The field of view spans x; the aspect is the view's height over its width.
local FOV, NEAR, FAR = math.rad(60), 0.1, 200

local function aspectOf(width, height)
    return (width and height and width > 0) and height / width or 9 / 16
end

-- The material on every mesh entity of a node and of the nodes below it.
local function setMaterialBelow(node, material)
    local entity = node:getRenderEntity()
    if entity and entity:getEntityType() == "MeshEntity" then
        entity:setMaterial(material)
    end
    for _, child in ipairs(node:getChildren()) do
        setMaterialBelow(child, material)
    end
end

-- The meshes of the scene: name, mesh, where it stands.
local function makeMeshes()
    return {
        {name = "ground", mesh = Mesh.createPlane(40, 40), at = vec(0, 0, 0)},
        {name = "box", mesh = Mesh.createBox(), at = vec(0, 1, 0)},
        {name = "icosphere", mesh = Mesh.createSphere(2), at = vec(-4, 1, 2)},
        {name = "tetrahedron", mesh = Mesh.createTetrahedron(), at = vec(4, 0.5, 2)},
        -- Behind the camera on purpose: the estimate leaves it out.
        {name = "cone", mesh = Mesh.createCone(16), at = vec(0, 1, -30)},
        -- Cooked through the model processor into models/crate.model beside its source.
        {name = "crate", mesh = Mesh.load("models/crate.obj"), at = vec(3, 0, -3)},
    }
end

-- Builds the world. width and height are the window's client size (none: 16:9); hasWindow
-- tells whether the controller has a window to read input from; notebook true draws in
-- notebook mode, d3d9 true on Direct3D 9.
function world.create(width, height, hasWindow, notebook, d3d9)
    local self = {}
    self.systems, self.renderer, self.audioEngine = createEngine(notebook, d3d9)
    if self.renderer then
        self.renderer:setClearColor("203048FF")
    end

    local scene = Scene.createQuadTreeScene(256, 5)
    self.scene = scene
    local stone = Material.create(MATERIAL)
    stone:setBlendMode("Opaque")
    stone:setGlossiness(16)
    stone:setTexcoordScaleOffset(4, 4, 0, 0)
    if self.renderer then
        -- A flat grey decoded as sRGB: the renderers' fallback greys differ, sRGB maps do not.
        stone:setDiffuseMap(RenderableTexture.load(STONE_MAP, 0, true))
    end
    self.material = stone

    -- The crate model: it needs a renderer, and with one it stands in for the crate mesh.
    local ok, model = pcall(Model.load, "models/crate.obj")
    if ok then
        self.model = model
    elseif self.renderer then
        error(model, 0)
    else
        print("model: needs a renderer (" .. tostring(model) .. ")")
    end

    self.meshes = makeMeshes()
    for _, m in ipairs(self.meshes) do
        m.mesh:setMaterial(stone)
        if self.renderer and m.name == "crate" and self.model then
            m.node = self.model:instantiate(scene)
            setMaterialBelow(m.node, stone)
        elseif self.renderer then
            m.node = scene:createMesh(m.mesh)
        else
            m.node = scene:addNode()
        end
        m.node:setName(m.name)
        m.node:setPosition(m.at)
    end
    if self.model then
        print("model: crate instantiated into the scene")
    end
    for _, m in ipairs(self.meshes) do
        local sphere = m.mesh:getBoundingSphere()
        print(string.format("%s at %s: %d vertices, %d triangles, bounding sphere %s radius %.2f",
                            m.name, show(m.node:getWorldPosition()), m.mesh:getNumVertices(),
                            m.mesh:getNumIndices() / 3, show(sphere.pos), sphere.radius))
    end

    -- Two lights: a point light by the crate and the sun.
    local lamp = scene:createLight("point", vec(1, 0.9, 0.7), vec(2, 3, -2), 8)
    lamp:setName("lamp")
    local sun = scene:createLight("directional", vec(0.8, 0.8, 0.9), vec(-1, -2, 1))
    sun:setName("sun")
    for _, light in ipairs({lamp, sun}) do
        -- Direct3D 9 draws no specular term: without it both renderers draw the same picture.
        light:getRenderEntity():setSpecular(false)
        local ok, bounds = pcall(light:getRenderEntity().getWorldBounds, light:getRenderEntity())
        if ok then
            print(string.format("%s light at %s: world bounds %s half size %s", light:getName(),
                                show(light:getWorldPosition()), show(bounds.pos), show(bounds.hsize)))
        elseif tostring(bounds):find("unbounded entity", 1, true) then
            print(string.format("%s light at %s: unbounded", light:getName(), show(light:getWorldPosition())))
        else
            error(bounds)
        end
    end

    local camera = Camera.create(FOV, aspectOf(width, height), NEAR, FAR)
    -- Level, as the controller keeps it: it starts from no pitch and no yaw.
    camera:setPosition(0, 1.5, -12)
    camera:lookAt(0, 1.5, 0)
    self.camera = camera
    -- W/S/A/D/E/Q move, the right mouse button looks around; without a window it reads nothing.
    self.controls = CameraControls.create(camera, 4)

    -- Physics on its null back end and the audio world, driven as a game would.
    local dynamics = DynamicsWorld.create()
    dynamics:setGravity(0, -9.81, 0)
    self.groundShape = CollisionShape.createBox(vec(20, 0.1, 20))
    local ground = self.meshes[1].node
    ground:setRigidBody(RigidBody.create(dynamics, self.groundShape, "static", 0, 1))
    self.dynamics = dynamics
    print("physics: gravity (0.00, -9.81, 0.00), a static box body on ground (null back end)")
    self.audio = AudioWorld.create()
    self.listener = AudioListener.create()
    print(string.format("audio: a world and a listener that follows the camera (%s back end)", self.audioEngine))
    -- Every mesh can sound the blip from where it stands: a picked mesh plays it. The blip is
    -- mono, so it plays positioned; heard across the whole ground, not only within the default
    -- ten units.
    self.blip = Sample.load(BLIP)
    for _, m in ipairs(self.meshes) do
        m.sound = SoundSource.create(self.audio)
        m.sound:setMaxDistance(SOUND_RANGE)
        m.node:setSoundSource(m.sound)
    end

    self.frames = 0
    setmetatable(self, {__index = world})
    self:report()
    if not hasWindow then
        self:pick(0.5, 0.5)
    end
    return self
end

-- Camera position and the sample's own estimate of what a frame would draw: each mesh's world
-- sphere against the camera's six planes, and where its centre falls on the screen.
function world:report()
    local camera = self.camera
    self.shownAt = camera:getWorldPosition()
    print("camera at " .. show(self.shownAt))
    local planes = {}
    for i = 1, 6 do
        planes[i] = camera:getPlane(i)
    end
    local drawn, triangles = 0, 0
    for _, m in ipairs(self.meshes) do
        local sphere = m.mesh:getBoundingSphere()
        local centre = transform(sphere.pos, m.node:getLocalToWorldMatrix(), 1)
        local inside = true
        for i = 1, 6 do
            if dot(planes[i].n, centre) + sphere.radius < planes[i].d then
                inside = false
            end
        end
        local screen = camera:projectWorldPoint(centre)
        local where = screen and string.format("screen %.2f, %.2f", screen[1], screen[2]) or "behind the camera"
        print(string.format("  estimate: %s %s, %s", m.name, inside and "in view" or "out of view", where))
        if inside then
            drawn = drawn + 1
            triangles = triangles + m.mesh:getNumIndices() / 3
        end
    end
    print(string.format("estimate: would draw %d of %d meshes, %d triangles", drawn, #self.meshes, triangles))
    if self.renderer and self.frames > 0 then
        local stats = Renderer.getRenderStats()
        print(string.format("render stats: visible_meshes %d, visible_lights %d, draw_segments %d, render_triangles %d",
                            stats.visible_meshes, stats.visible_lights, stats.draw_segments, stats.render_triangles))
    end
end

-- The nearest mesh along the camera ray through a screen point (0..1, y down).
function world:pick(x, y)
    local ray = self.camera:getWorldRay(vec(x, y))
    local nearest, distance
    for _, m in ipairs(self.meshes) do
        local toLocal = m.node:getWorldToLocalMatrix()
        local hit, d = m.mesh:raycast(Ray(transform(ray.pos, toLocal, 1), transform(ray.dir, toLocal, 0)), false)
        if hit and (not distance or d < distance) then
            nearest, distance = m, d
        end
    end
    if nearest then
        print(string.format("pick at %.2f, %.2f: %s at %.2f", x, y, nearest.node:getName(), distance))
        nearest.sound:play(self.blip, true)
        print(string.format("sound: blip from %s", nearest.node:getName()))
    else
        print(string.format("pick at %.2f, %.2f: nothing", x, y))
    end
end

-- A new client size: the render buffers, the viewport and the camera's aspect follow it, so the
-- picture fills the window unstretched on either renderer.
function world:resize(width, height)
    if self.renderer then
        self.renderer:resizeRenderBuffers(width, height)
        self.renderer:setViewport(0, 0, width, height)
    end
    local lens = Camera.create(FOV, aspectOf(width, height), NEAR, FAR)
    self.camera:setProjectionMatrix(lens:getProjectionMatrix())
end

-- One frame: the controller, the listener, the audio frame, the drawing (while the renderer is
-- ready); the report once a second (report true) and whenever the camera has moved.
function world:frame(dt, report)
    self.controls:update(dt)
    local camera = self.camera
    self.listener:setTransform(camera:getLocalToWorldMatrix())
    local audio = AudioEngine.active()
    audio:beginFrame()
    audio:render(self.audio, self.listener)
    audio:endFrame()
    -- A lost Direct3D 9 device draws nothing until its reset: the frame is skipped.
    if self.renderer and self.renderer:isReadyToRender() then
        self.renderer:beginRender()
        self.renderer:renderScene(self.scene, camera)
        self.renderer:endRender()
    end
    self.frames = self.frames + 1
    local at = camera:getWorldPosition()
    if report or at[1] ~= self.shownAt[1] or at[2] ~= self.shownAt[2] or at[3] ~= self.shownAt[3] then
        self:report()
    end
end

return world
