/*
 * Implements the d3d9 interfaces without a graphics card. The objects share one FakeWorld, from
 * which they read the results a test has scripted and into which they record calls, as log lines
 * or as lists of values. The Direct3D object makes the device, and the device makes textures,
 * buffers, shaders and swap chains. Each object adds to the world's live count until its last
 * release, so the world must outlive them all. Many calls that no record needs simply report
 * success.
 */
#include "support/d3d/FakeD3D9.h"

#include "platform/d3d9/ShaderBlob.h"

#include <cstdio>
#include <memory>

namespace testing_support {

namespace {

// All three values are passed whatever the format uses, and snprintf ignores the surplus. Text
// beyond 127 characters is cut.
std::string text(const char* format, unsigned a = 0, unsigned b = 0, unsigned c = 0)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

d3d9::HResult next(std::deque<d3d9::HResult>& results)
{
    // Each call uses up one scripted result, and an empty queue means success: after two queued
    // results the third call gives D3D_OK.
    if (results.empty())
        return d3d9::D3D_OK;
    d3d9::HResult hr = results.front();
    results.pop_front();
    return hr;
}

// Reference counting in the manner of COM: an object starts with one reference, owned by whoever
// asked for it, and deletes itself when the last is released. A live count back at zero tells a
// test that nothing leaked.
template <class Interface>
class Fake : public Interface
{
public:
    explicit Fake(FakeWorld& world) : m_world(world) { ++m_world.live; }
    uint32_t addRef() override { return ++m_count; }
    uint32_t release() override
    {
        // Copied to a local because the member is gone after the delete, yet the count must still
        // be returned.
        uint32_t left = --m_count;
        if (left == 0) {
            --m_world.live;
            delete this;
        }
        return left;
    }
    d3d9::Control9* control() override { return nullptr; }

protected:
    FakeWorld& m_world;

private:
    uint32_t m_count = 1;
};

template <class Interface>
class FakeResource : public Fake<Interface>
{
public:
    using Fake<Interface>::Fake;
    d3d9::ResourceType::Type getType() override { return d3d9::ResourceType::Surface; }
    // A resource does not keep its device, so this fails and leaves the out pointer unwritten.
    d3d9::HResult getDevice(d3d9::Device9**) override { return d3d9::D3DERR_INVALIDCALL; }
};

class FakeSurface : public FakeResource<d3d9::Surface9>
{
public:
    FakeSurface(FakeWorld& world, std::string name) : FakeResource(world), m_name(std::move(name)) {}
    // Succeeds without filling the description, so a caller sees whatever its own struct held
    // before.
    d3d9::HResult getDesc(d3d9::SurfaceDesc9*) override { return d3d9::D3D_OK; }
    d3d9::HResult lockRect(d3d9::LockedRect9*, const d3d9::Rect9*, uint32_t) override { return d3d9::D3D_OK; }
    d3d9::HResult unlockRect() override { return d3d9::D3D_OK; }
    // Tells where the surface came from; the log lines for render targets and depth surfaces print
    // it.
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
};

std::string surfaceName(d3d9::Surface9* surface)
{
    // The downcast holds because the fakes make no other kind of Surface9. Null is a normal
    // argument and gets a name of its own, so unbinding shows in the log.
    return surface ? static_cast<FakeSurface*>(surface)->name() : "null";
}

class FakeTexture : public FakeResource<d3d9::Texture9>
{
public:
    using FakeResource::FakeResource;
    uint32_t getLevelCount() override { return 1; }
    d3d9::HResult getLevelDesc(uint32_t, d3d9::SurfaceDesc9*) override { return d3d9::D3D_OK; }
    d3d9::HResult lockRect(uint32_t level, d3d9::LockedRect9* locked, const d3d9::Rect9*, uint32_t) override
    {
        locked->pitch = 320; // wider than any row the cases lock
        locked->bits = m_bits;
        m_world.add(text("LockRect %u", level));
        return d3d9::D3D_OK;
    }
    d3d9::HResult unlockRect(uint32_t) override { return d3d9::D3D_OK; }
    // Makes a new surface on every call, so two calls for the same level give different pointers,
    // and each needs its own release. The level in the name shows which one was bound later.
    d3d9::HResult getSurfaceLevel(uint32_t level, d3d9::Surface9** surface) override
    {
        *surface = new FakeSurface(m_world, text("texture level %u", level));
        return d3d9::D3D_OK;
    }

private:
    unsigned char m_bits[4] = {};
};

class FakeCube : public FakeResource<d3d9::CubeTexture9>
{
public:
    using FakeResource::FakeResource;
    uint32_t getLevelCount() override { return 1; }
    d3d9::HResult getLevelDesc(uint32_t, d3d9::SurfaceDesc9*) override { return d3d9::D3D_OK; }
    d3d9::HResult lockRect(d3d9::CubeFace::Type, uint32_t, d3d9::LockedRect9*, const d3d9::Rect9*, uint32_t) override
    {
        return d3d9::D3D_OK;
    }
    d3d9::HResult unlockRect(d3d9::CubeFace::Type, uint32_t) override { return d3d9::D3D_OK; }
    // Face and level go into the name, so binding face 2 of level 0 to target 0 is logged as
    // "SetRenderTarget 0 cube face 2 level 0".
    d3d9::HResult getCubeMapSurface(d3d9::CubeFace::Type face, uint32_t level, d3d9::Surface9** surface) override
    {
        *surface = new FakeSurface(m_world, text("cube face %u level %u", face, level));
        return d3d9::D3D_OK;
    }
};

template <class Interface>
class FakeBuffer : public FakeResource<Interface>
{
public:
    // The storage is zeroed and never resized, so what is written under one lock is still there at
    // the next.
    FakeBuffer(FakeWorld& world, uint32_t size) : FakeResource<Interface>(world), m_bytes(size) {}
    d3d9::HResult lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override
    {
        // Only the offset affects the pointer handed out; size and flags are just recorded for the
        // test. The this-> is needed because the base class depends on the template parameter, so
        // a bare m_world would not be found.
        this->m_world.bufferLocks.push_back({offset, size, flags});
        *data = m_bytes.data() + offset;
        return d3d9::D3D_OK;
    }
    d3d9::HResult unlock() override { return d3d9::D3D_OK; }

private:
    std::vector<unsigned char> m_bytes;
};

class FakeSwapChain : public Fake<d3d9::SwapChain9>
{
public:
    using Fake::Fake;
    d3d9::HResult present(const d3d9::Rect9*, const d3d9::Rect9*, const d3d9::WindowHandle*, const void*,
                          uint32_t) override
    {
        m_world.add("SwapChain Present");
        // Draws from the same queue as the device's present(), so a test that uses both must queue
        // the results in the order of the calls. The log text keeps the two apart.
        return next(m_world.presents);
    }
    d3d9::HResult getBackBuffer(uint32_t, d3d9::BackBufferType::Type, d3d9::Surface9** surface) override
    {
        *surface = new FakeSurface(m_world, "swap chain back buffer");
        return d3d9::D3D_OK;
    }
};

class FakeDeclaration : public Fake<d3d9::VertexDeclaration9>
{
public:
    using Fake::Fake;
};

template <class Interface>
class FakeShader : public Fake<Interface>
{
public:
    using Fake<Interface>::Fake;
};

// Creates a shader from well-formed code of the stage, as the layer does.
template <class Interface>
d3d9::HResult createShader(FakeWorld& world, const void* code, size_t bytes, uint32_t stage, const char* what,
                           Interface** shader)
{
    // Logged before any check, so refused attempts are counted as well.
    world.add(what);
    d3d9::ShaderBlob blob;
    // Code that cannot be read, or that belongs to the other stage, is turned away before its body
    // is recorded.
    if (d3d9::readShaderBlob(code, bytes, blob) != d3d9::D3D_OK || blob.stage != stage)
        return d3d9::D3DERR_INVALIDCALL;
    // Recorded ahead of the scripted failures below, so a test can still inspect the body of a
    // shader that was then refused.
    world.shaderBodies.push_back(blob.body);
    if (world.createShaderResult != d3d9::D3D_OK)
        return world.createShaderResult;
    // Refuses just the shaders whose body contains the given text. The test for empty is needed
    // because find() matches an empty string in every body.
    if (!world.refusedBody.empty() && blob.body.find(world.refusedBody) != std::string::npos)
        return d3d9::D3DERR_INVALIDCALL;
    *shader = new FakeShader<Interface>(world);
    return d3d9::D3D_OK;
}

class FakeDevice : public Fake<d3d9::Device9>
{
public:
    using Fake::Fake;

    d3d9::HResult testCooperativeLevel() override
    {
        m_world.add("TestCooperativeLevel");
        // A test plays a lost device by queuing results here and for reset(), one per call. When
        // the queue runs dry, the device answers as ready.
        return next(m_world.cooperativeLevels);
    }
    d3d9::HResult reset(d3d9::PresentParameters9*) override
    {
        m_world.add("Reset");
        return next(m_world.resets);
    }
    d3d9::HResult present(const d3d9::Rect9*, const d3d9::Rect9*, const d3d9::WindowHandle*, const void*) override
    {
        m_world.add("Present");
        return next(m_world.presents);
    }
    d3d9::HResult getDeviceCaps(d3d9::Caps9* caps) override
    {
        *caps = m_world.caps;
        return d3d9::D3D_OK;
    }
    d3d9::HResult getBackBuffer(uint32_t, uint32_t, d3d9::BackBufferType::Type, d3d9::Surface9** surface) override
    {
        *surface = new FakeSurface(m_world, "back buffer");
        return d3d9::D3D_OK;
    }
    d3d9::HResult createAdditionalSwapChain(d3d9::PresentParameters9* p, d3d9::SwapChain9** swapChain) override
    {
        if (refused(p->backBufferFormat))
            return d3d9::D3DERR_INVALIDCALL;
        *swapChain = new FakeSwapChain(m_world);
        return d3d9::D3D_OK;
    }
    d3d9::HResult getDepthStencilSurface(d3d9::Surface9** surface) override
    {
        *surface = new FakeSurface(m_world, "own depth");
        return d3d9::D3D_OK;
    }
    d3d9::HResult setDepthStencilSurface(d3d9::Surface9* surface) override
    {
        // The names tell the device's own surface ("own depth") from one made by
        // createDepthStencilSurface ("depth buffer"), so a test can check that the former is put
        // back.
        m_world.add("SetDepthStencilSurface " + surfaceName(surface));
        return d3d9::D3D_OK;
    }
    d3d9::HResult setRenderTarget(uint32_t index, d3d9::Surface9* surface) override
    {
        // The line is added whether or not the scripted result is a failure.
        m_world.add(text("SetRenderTarget %u ", index) + surfaceName(surface));
        return m_world.setRenderTargetResult;
    }
    d3d9::HResult beginScene() override { return d3d9::D3D_OK; }
    d3d9::HResult endScene() override { return d3d9::D3D_OK; }
    d3d9::HResult clear(uint32_t count, const d3d9::Rect9*, uint32_t flags, d3d9::Color color, float z,
                        uint32_t stencil) override
    {
        char buffer[96];
        // Formatted here because text() takes only unsigned values and z is a float. A typical
        // line is "Clear 0 1 0xFF000000 1.0 0".
        std::snprintf(buffer, sizeof buffer, "Clear %u %u 0x%08X %.1f %u", count, flags, color, double(z), stencil);
        m_world.add(buffer);
        return d3d9::D3D_OK;
    }
    d3d9::HResult setViewport(const d3d9::Viewport9*) override { return d3d9::D3D_OK; }
    d3d9::HResult setScissorRect(const d3d9::Rect9* r) override
    {
        // text() has room for three values, so the bottom edge is not in the log.
        m_world.add(text("SetScissorRect %u %u %u", unsigned(r->left), unsigned(r->top), unsigned(r->right)));
        return d3d9::D3D_OK;
    }
    d3d9::HResult setClipPlane(uint32_t, const float*) override { return d3d9::D3D_OK; }
    d3d9::HResult setRenderState(d3d9::RenderState::Type, uint32_t) override { return d3d9::D3D_OK; }
    d3d9::HResult setSamplerState(uint32_t sampler, d3d9::SamplerState::Type type, uint32_t value) override
    {
        // A later value for the same sampler and state replaces the earlier one: the map shows the
        // current state, not the history.
        m_world.samplerStates[{sampler, uint32_t(type)}] = value;
        return d3d9::D3D_OK;
    }
    d3d9::HResult setTexture(uint32_t stage, d3d9::BaseTexture9* texture) override
    {
        m_world.add(text("SetTexture %u ", stage) + (texture ? "texture" : "null"));
        return d3d9::D3D_OK;
    }
    d3d9::HResult createTexture(uint32_t, uint32_t, uint32_t, uint32_t usage, d3d9::Format::Type format,
                                d3d9::Pool::Type pool, d3d9::Texture9** texture, void**) override
    {
        // Comes before the format check, so a caller that retries with another format leaves one
        // line per attempt.
        m_world.add(text("CreateTexture usage %u pool %u", usage, pool));
        if (refused(format))
            return d3d9::D3DERR_INVALIDCALL;
        *texture = new FakeTexture(m_world);
        return d3d9::D3D_OK;
    }
    d3d9::HResult createCubeTexture(uint32_t, uint32_t, uint32_t, d3d9::Format::Type format, d3d9::Pool::Type,
                                    d3d9::CubeTexture9** texture, void**) override
    {
        if (refused(format))
            return d3d9::D3DERR_INVALIDCALL;
        *texture = new FakeCube(m_world);
        return d3d9::D3D_OK;
    }
    d3d9::HResult createVolumeTexture(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, d3d9::Format::Type,
                                      d3d9::Pool::Type, d3d9::VolumeTexture9**, void**) override
    {
        // Fails on every call, so a caller takes its path for a device without volume textures.
        return d3d9::D3DERR_INVALIDCALL;
    }
    d3d9::HResult createVertexBuffer(uint32_t length, uint32_t usage, uint32_t, d3d9::Pool::Type pool,
                                     d3d9::VertexBuffer9** buffer, void**) override
    {
        m_world.add(text("CreateVertexBuffer %u usage 0x%X pool %u", length, usage, pool));
        // The attempt is already in the log when this fails. Index buffers have no such switch and
        // succeed here.
        if (m_world.failVertexBuffers)
            return d3d9::D3DERR_OUTOFVIDEOMEMORY;
        *buffer = new FakeBuffer<d3d9::VertexBuffer9>(m_world, length);
        return d3d9::D3D_OK;
    }
    d3d9::HResult createIndexBuffer(uint32_t length, uint32_t usage, d3d9::Format::Type format, d3d9::Pool::Type pool,
                                    d3d9::IndexBuffer9** buffer, void**) override
    {
        // Two pieces because text() takes three values at most. The result reads like
        // "CreateIndexBuffer 600 usage 0x8 format 101 pool 1".
        m_world.add(text("CreateIndexBuffer %u usage 0x%X format %u", length, usage, format) +
                    text(" pool %u", pool));
        *buffer = new FakeBuffer<d3d9::IndexBuffer9>(m_world, length);
        return d3d9::D3D_OK;
    }
    d3d9::HResult createVertexDeclaration(const d3d9::VertexElement9* elements,
                                          d3d9::VertexDeclaration9** declaration) override
    {
        // Keeps the latest declaration only. The end marker is copied too, so two elements give
        // three entries. The marker is the sole stop, so the array must contain it.
        m_world.declaration.clear();
        for (int i = 0;; ++i) {
            m_world.declaration.push_back(elements[i]);
            if (elements[i].stream == d3d9::DeclEndStream)
                break;
        }
        *declaration = new FakeDeclaration(m_world);
        return d3d9::D3D_OK;
    }
    d3d9::HResult setVertexDeclaration(d3d9::VertexDeclaration9*) override { return d3d9::D3D_OK; }
    d3d9::HResult createVertexShader(const void* code, size_t bytes, d3d9::VertexShader9** shader) override
    {
        return createShader(m_world, code, bytes, d3d9::ShaderStage::Vertex, "CreateVertexShader", shader);
    }
    d3d9::HResult createPixelShader(const void* code, size_t bytes, d3d9::PixelShader9** shader) override
    {
        return createShader(m_world, code, bytes, d3d9::ShaderStage::Pixel, "CreatePixelShader", shader);
    }
    d3d9::HResult setVertexShader(d3d9::VertexShader9*) override { return d3d9::D3D_OK; }
    d3d9::HResult setPixelShader(d3d9::PixelShader9*) override { return d3d9::D3D_OK; }
    d3d9::HResult setVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) override
    {
        // The count is in registers of four floats: 2 registers copy 8 values. They are copied
        // because the caller may reuse its array after the call. The leading flag is false for the
        // vertex stage and true for the pixel stage.
        m_world.constantUploads.push_back({false, start, std::vector<float>(data, data + 4 * count)});
        return d3d9::D3D_OK;
    }
    d3d9::HResult setPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) override
    {
        m_world.constantUploads.push_back({true, start, std::vector<float>(data, data + 4 * count)});
        return d3d9::D3D_OK;
    }
    d3d9::HResult setStreamSource(uint32_t stream, d3d9::VertexBuffer9* buffer, uint32_t, uint32_t) override
    {
        m_world.add(text("SetStreamSource %u ", stream) + (buffer ? "buffer" : "null"));
        return d3d9::D3D_OK;
    }
    d3d9::HResult setIndices(d3d9::IndexBuffer9* buffer) override
    {
        m_world.add(std::string("SetIndices ") + (buffer ? "buffer" : "null"));
        return d3d9::D3D_OK;
    }
    // Draws leave no record; a test sees the state and buffers set up around them.
    d3d9::HResult drawPrimitive(d3d9::PrimitiveType::Type, uint32_t, uint32_t) override { return d3d9::D3D_OK; }
    d3d9::HResult drawIndexedPrimitive(d3d9::PrimitiveType::Type, int32_t, uint32_t, uint32_t, uint32_t,
                                       uint32_t) override
    {
        return d3d9::D3D_OK;
    }
    d3d9::HResult createDepthStencilSurface(uint32_t, uint32_t, d3d9::Format::Type format, d3d9::MultiSample::Type,
                                            uint32_t, bool, d3d9::Surface9** surface, void**) override
    {
        if (refused(format))
            return d3d9::D3DERR_INVALIDCALL;
        *surface = new FakeSurface(m_world, "depth buffer");
        return d3d9::D3D_OK;
    }
    d3d9::HResult createOffscreenPlainSurface(uint32_t, uint32_t, d3d9::Format::Type, d3d9::Pool::Type,
                                              d3d9::Surface9**, void**) override
    {
        return d3d9::D3DERR_INVALIDCALL;
    }
    d3d9::HResult getFrontBufferData(uint32_t, d3d9::Surface9*) override { return d3d9::D3DERR_INVALIDCALL; }
    // The fakes render no pixels, so reading back from a target fails.
    d3d9::HResult getRenderTargetData(d3d9::Surface9*, d3d9::Surface9*) override { return d3d9::D3DERR_INVALIDCALL; }
    d3d9::HResult updateTexture(d3d9::BaseTexture9*, d3d9::BaseTexture9*) override { return d3d9::D3DERR_INVALIDCALL; }
    uint32_t getAvailableTextureMem() override { return 0; }

private:
    // This set governs creation, while checkDeviceFormat goes by refusedFormats. A format listed
    // only here passes the check and then fails when it is used, which lets a test reach the
    // fallback behind a successful check.
    bool refused(uint32_t format) const { return m_world.failingFormats.count(format) != 0; }
};

class FakeDirect3D : public Fake<d3d9::Direct3D9>
{
public:
    using Fake::Fake;

    uint32_t getAdapterModeCount(uint32_t, d3d9::Format::Type) override { return uint32_t(m_world.modes.size()); }
    d3d9::HResult enumAdapterModes(uint32_t, d3d9::Format::Type, uint32_t mode, d3d9::DisplayMode9* out) override
    {
        // A failing mode is still counted by getAdapterModeCount, so a test can put a gap in the
        // list: with three modes and mode 1 failing, 0 and 2 still answer.
        if (mode >= m_world.modes.size() || m_world.failingModes.count(mode))
            return d3d9::D3DERR_INVALIDCALL;
        *out = m_world.modes[mode];
        return d3d9::D3D_OK;
    }
    d3d9::HResult checkDeviceFormat(uint32_t, d3d9::DevType::Type, d3d9::Format::Type, uint32_t,
                                    d3d9::ResourceType::Type, d3d9::Format::Type format) override
    {
        // Only the format asked about decides; the usage and resource type are ignored.
        return m_world.refusedFormats.count(format) ? d3d9::D3DERR_NOTAVAILABLE : d3d9::D3D_OK;
    }
    d3d9::HResult getDeviceCaps(uint32_t, d3d9::DevType::Type, d3d9::Caps9* caps) override
    {
        *caps = m_world.caps;
        // The caps are filled in even when the scripted result is a failure, so the caller has to
        // go by the result and not by the contents.
        return m_world.getDeviceCapsResult;
    }
    d3d9::HResult createDevice(uint32_t, d3d9::DevType::Type, d3d9::WindowHandle, uint32_t behaviorFlags,
                               d3d9::PresentParameters9* parameters, d3d9::Device9** device) override
    {
        // Stored before the scripted failure, so a test can see what a refused attempt asked for.
        // A second attempt overwrites the first.
        m_world.behaviourFlags = behaviorFlags;
        m_world.parameters = *parameters;
        if (m_world.createDeviceResult != d3d9::D3D_OK)
            return m_world.createDeviceResult;
        *device = new FakeDevice(m_world);
        return d3d9::D3D_OK;
    }
};

} // namespace

int FakeWorld::countOf(const std::string& prefix) const
{
    // Only the start of each entry is compared: "SetTexture" counts "SetTexture 0 null", and
    // "Present" does not count "SwapChain Present". An empty prefix counts the whole log.
    int n = 0;
    for (const std::string& entry : log)
        n += entry.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// The caller owns the single reference and gives it back with release().
d3d9::Direct3D9* makeFakeDirect3D(FakeWorld& world) { return new FakeDirect3D(world); }

namespace {

// The loader calls a plain function that takes only a version, so the world has to reach it
// through this global. The latest fakeLoaderOptions() call wins, even for options made earlier.
FakeWorld* g_loaderWorld = nullptr;
// Only its address is used, as a module handle that is not null.
char g_fakeModule;

d3d9::Direct3D9* createFake(uint32_t version)
{
    // Another version gives null, as Direct3DCreate9 does on a mismatch, so a loader that passes
    // the wrong number fails here too.
    return version == d3d9::SdkVersion ? makeFakeDirect3D(*g_loaderWorld) : nullptr;
}

} // namespace

d3d::Direct3D::Options fakeLoaderOptions(FakeWorld& world)
{
    g_loaderWorld = &world;
    d3d::Direct3D::Options options;
    // Every library name opens, so the first one tried succeeds.
    options.open = [](const char*) -> void* { return &g_fakeModule; };
    // The symbol name is ignored, so whatever is looked up is createFake. The caller must cast the
    // pointer back to that function's type before calling it.
    options.symbol = [](void*, const char*) -> void* { return reinterpret_cast<void*>(&createFake); };
    options.close = [](void*) { return 0; };
    return options;
}

} // namespace testing_support
