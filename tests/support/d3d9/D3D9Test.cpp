/*
 * Runs each test case against the Direct3D 9 module and turns the layer's strict reports into
 * gtest failures. SetUp creates the object and device and publishes the control in g_control;
 * guards and TearDown drain that control through checkD3D9Reports, which consults the stack of
 * live expectations headed by g_expected. The make functions hand the caller a raw pointer to
 * release, while the cached shaders, declaration and quad buffer stay with the fixture until
 * releaseDevice. Targets are read back through a system-memory copy.
 */
#include "support/d3d9/D3D9Test.h"

#include "core/src/Half"

#include <dlfcn.h>

#include <cstring>

using namespace d3d9;

namespace testing_support {

namespace {

// Innermost live expectation, head of a list linked through m_previous; null when none is alive.
ExpectD3D9Violation* g_expected = nullptr;
// The running case's control, for guards that end before the case does.
Control9* g_control = nullptr;

// The argument is the 16 bits of a channel as stored in the surface, not an integer value: 0x3C00
// gives 1.0.
float halfToFloat(uint16_t h)
{
    return core::Half(h).toFloat();
}

} // namespace

// The static initialiser runs once, so a failed dlopen is reported in the first case only; later
// cases get the cached null and stop at SetUp's assertion. The module is never closed, which keeps
// the returned pointer valid for the whole process.
Direct3DCreate9Function loadDirect3DCreate9()
{
    static Direct3DCreate9Function entry = [] {
        void* module = dlopen(DELVHOLD_D3D9_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            ADD_FAILURE() << "dlopen " << DELVHOLD_D3D9_MODULE << ": " << dlerror();
            return Direct3DCreate9Function(nullptr);
        }
        return reinterpret_cast<Direct3DCreate9Function>(dlsym(module, EntryPointName));
    }();
    return entry;
}

// The old head is saved before this object replaces it, so guards must end in reverse order of
// their creation, as nested scopes do.
ExpectD3D9Violation::ExpectD3D9Violation(const char* text) : m_text(text), m_previous(g_expected)
{
    g_expected = this;
}

// Draining comes first, while this guard is still the head, so that reports raised in its scope
// count for it. After the pop they would fail the case or go to an outer guard.
ExpectD3D9Violation::~ExpectD3D9Violation()
{
    if (g_control)
        checkD3D9Reports(g_control);
    g_expected = m_previous;
    EXPECT_GT(m_count, 0) << "expected a strict report containing \"" << m_text << "\"";
}

// The innermost guard is asked first and a match ends the search. With "Lock" outside and
// "LockRect" inside, a report naming LockRect counts for the inner guard only, and the outer one
// still needs a report of its own.
bool ExpectD3D9Violation::matches(const std::string& report)
{
    if (report.find(m_text) != std::string::npos) {
        ++m_count;
        return true;
    }
    return m_previous && m_previous->matches(report);
}

void checkD3D9Reports(Control9* control)
{
    for (uint32_t i = 0; i < control->violationCount(); ++i) {
        std::string report = control->violation(i);
        if (!g_expected || !g_expected->matches(report))
            ADD_FAILURE() << "Direct3D 9 layer report: " << report;
    }
    // Without this, the next drain, by a guard or by TearDown, would judge the same reports again.
    control->clearViolations();
}

BlobBuilder BlobBuilder::vertex(const std::string& body)
{
    BlobBuilder b;
    b.m_blob.stage = ShaderStage::Vertex;
    b.m_blob.profile = vsVersion(3, 0);
    b.m_blob.body = body;
    return b;
}

BlobBuilder BlobBuilder::pixel(const std::string& body)
{
    BlobBuilder b;
    b.m_blob.stage = ShaderStage::Pixel;
    b.m_blob.profile = psVersion(3, 0);
    b.m_blob.body = body;
    return b;
}

// Returns the same builder for chaining. On a temporary from vertex() or pixel() that reference
// lasts until the end of the full expression, so pass it on directly or copy it into a
// BlobBuilder.
BlobBuilder& BlobBuilder::input(uint32_t usage, uint32_t index, uint32_t components)
{
    m_blob.inputs.push_back({usage, index, components});
    return *this;
}

BlobBuilder& BlobBuilder::output(uint32_t usage, uint32_t index, uint32_t components)
{
    m_blob.outputs.push_back({usage, index, components});
    return *this;
}

// Replaces the count, where the other setters append a record in call order.
BlobBuilder& BlobBuilder::registers(uint32_t count)
{
    m_blob.registerCount = count;
    return *this;
}

BlobBuilder& BlobBuilder::sampler(uint32_t stage, uint32_t kind)
{
    m_blob.samplers.push_back({stage, kind});
    return *this;
}

BlobBuilder& BlobBuilder::constant(const ShaderConstantRecord& record)
{
    m_blob.constants.push_back(record);
    return *this;
}

PresentParameters9 D3D9Test::defaultParameters()
{
    PresentParameters9 p;
    p.backBufferWidth = kWidth;
    p.backBufferHeight = kHeight;
    p.backBufferFormat = Format::A8R8G8B8;
    p.enableAutoDepthStencil = true;
    p.autoDepthStencilFormat = Format::D24S8;
    p.presentationInterval = PresentInterval::Immediate;
    return p;
}

void D3D9Test::SetUp()
{
    Direct3DCreate9Function create = loadDirect3DCreate9();
    ASSERT_NE(nullptr, create);
    m_d3d = create(SdkVersion);
    ASSERT_NE(nullptr, m_d3d) << "no EGL display";
    // Strict mode goes on before the device exists, so that it covers createDevice too.
    control()->setStrict(true);
    g_control = control();
    PresentParameters9 p = defaultParameters();
    HResult hr = m_d3d->createDevice(0, DevType::Hal, WindowHandle(), Create::HardwareVertexProcessing, &p, &m_device);
    ASSERT_EQ(D3D_OK, hr) << resultName(hr);
}

// The fixture's objects go before the device, since they were created from it. Everything ends up
// null, so a second call does nothing, and the cached objects are built anew on whatever device
// m_device holds next.
void D3D9Test::releaseDevice()
{
    m_passThrough.reset();
    m_constantColor.reset();
    m_quadDeclaration.reset();
    m_quadBuffer.reset();
    if (m_device)
        m_device->release();
    m_device = nullptr;
}

void D3D9Test::adoptDirect3D(Direct3D9* d3d)
{
    // Taking the new reference first keeps the object alive even when it is the one already held.
    d3d->addRef();
    if (m_d3d)
        m_d3d->release();
    m_d3d = d3d;
    g_control = control();
}

// Also runs after a failed SetUp, hence the null check. The device goes first so that reports
// raised by its release are drained below, while m_d3d still keeps the control alive. A guard
// local to the test body has ended by now and cannot cover them.
void D3D9Test::TearDown()
{
    releaseDevice();
    if (m_d3d) {
        checkD3D9Reports(control());
        m_d3d->release();
    }
    g_control = nullptr;
    m_d3d = nullptr;
}

void setD3D9ReportControl(Control9* control)
{
    g_control = control;
}

// Assumes four bytes per texel in B, G, R, A order. If the copy cannot be made or locked, the case
// fails and an image of the target's size comes back without the pixels.
core::Image readRenderTarget(Device9* device, Surface9* target)
{
    SurfaceDesc9 desc;
    EXPECT_EQ(D3D_OK, target->getDesc(&desc));
    D3DRef<Surface9> copy;
    EXPECT_EQ(D3D_OK, device->createOffscreenPlainSurface(desc.width, desc.height, desc.format, Pool::SystemMem,
                                                          copy.out(), nullptr));
    core::Image image(int(desc.width), int(desc.height));
    if (!copy)
        return image;
    EXPECT_EQ(D3D_OK, device->getRenderTargetData(target, copy.get()));
    LockedRect9 locked;
    EXPECT_EQ(D3D_OK, copy->lockRect(&locked, nullptr, Lock::ReadOnly));
    if (!locked.bits)
        return image;
    for (uint32_t y = 0; y < desc.height; ++y) {
        // Rows are stepped by the pitch, which may exceed width * 4.
        const uint8_t* row = static_cast<const uint8_t*>(locked.bits) + size_t(y) * uint32_t(locked.pitch);
        for (uint32_t x = 0; x < desc.width; ++x) {
            const uint8_t* p = row + x * 4;
            uint8_t alpha = desc.format == Format::X8R8G8B8 ? 255 : p[3];
            // The texel 0xFF804020 lies in memory as 20 40 80 FF, so red is p[2] and blue is p[0].
            image.setPixel(int(x), int(y), core::Color(p[2], p[1], p[0], alpha));
        }
    }
    copy->unlockRect();
    return image;
}

core::Image D3D9Test::readTarget(Surface9* target)
{
    // Declared outside the branch so that the back buffer's reference lasts until the read is
    // done.
    D3DRef<Surface9> backBuffer;
    if (!target) {
        EXPECT_EQ(D3D_OK, m_device->getBackBuffer(0, 0, BackBufferType::Mono, backBuffer.out()));
        target = backBuffer.get();
    }
    return readRenderTarget(m_device, target);
}

// The channel count must match the format, as it sets how many values are taken per row. Channel c
// of texel (x, y) lands at (y * width + x) * channels + c; a G16R16F row of 64 texels gives 128
// values.
std::vector<float> D3D9Test::readFloatTarget(Surface9* target, int channels)
{
    SurfaceDesc9 desc;
    EXPECT_EQ(D3D_OK, target->getDesc(&desc));
    D3DRef<Surface9> copy;
    EXPECT_EQ(D3D_OK, m_device->createOffscreenPlainSurface(desc.width, desc.height, desc.format, Pool::SystemMem,
                                                            copy.out(), nullptr));
    std::vector<float> out;
    if (!copy)
        return out;
    EXPECT_EQ(D3D_OK, m_device->getRenderTargetData(target, copy.get()));
    LockedRect9 locked;
    EXPECT_EQ(D3D_OK, copy->lockRect(&locked, nullptr, Lock::ReadOnly));
    // Formats not listed here are read as 32-bit floats.
    bool half = desc.format == Format::R16F || desc.format == Format::G16R16F || desc.format == Format::A16B16G16R16F;
    for (uint32_t y = 0; y < desc.height; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(locked.bits) + size_t(y) * uint32_t(locked.pitch);
        for (uint32_t x = 0; x < desc.width * uint32_t(channels); ++x) {
            if (half) {
                uint16_t h;
                std::memcpy(&h, row + x * 2, 2);
                out.push_back(halfToFloat(h));
            } else {
                float f;
                std::memcpy(&f, row + x * 4, 4);
                out.push_back(f);
            }
        }
    }
    copy->unlockRect();
    return out;
}

VertexShader9* D3D9Test::makeVertexShader(const BlobBuilder& builder)
{
    std::vector<uint8_t> bytes = builder.bytes();
    VertexShader9* shader = nullptr;
    EXPECT_EQ(D3D_OK, m_device->createVertexShader(bytes.data(), bytes.size(), &shader));
    return shader;
}

PixelShader9* D3D9Test::makePixelShader(const BlobBuilder& builder)
{
    std::vector<uint8_t> bytes = builder.bytes();
    PixelShader9* shader = nullptr;
    EXPECT_EQ(D3D_OK, m_device->createPixelShader(bytes.data(), bytes.size(), &shader));
    return shader;
}

VertexBuffer9* D3D9Test::makeVertexBuffer(const void* data, uint32_t bytes, uint32_t usage, Pool::Type pool)
{
    VertexBuffer9* buffer = nullptr;
    EXPECT_EQ(D3D_OK, m_device->createVertexBuffer(bytes, usage, 0, pool, &buffer, nullptr));
    if (!buffer)
        return nullptr;
    void* p = nullptr;
    EXPECT_EQ(D3D_OK, buffer->lock(0, bytes, &p, 0));
    if (p)
        std::memcpy(p, data, bytes);
    EXPECT_EQ(D3D_OK, buffer->unlock());
    return buffer;
}

// The count is in indices, two bytes each: 6 indices make a 12-byte buffer. Locking with offset
// and size 0 maps the whole buffer.
IndexBuffer9* D3D9Test::makeIndexBuffer(const uint16_t* data, uint32_t count)
{
    IndexBuffer9* buffer = nullptr;
    EXPECT_EQ(D3D_OK, m_device->createIndexBuffer(count * 2, 0, Format::Index16, Pool::Managed, &buffer, nullptr));
    if (!buffer)
        return nullptr;
    void* p = nullptr;
    EXPECT_EQ(D3D_OK, buffer->lock(0, 0, &p, 0));
    if (p)
        std::memcpy(p, data, count * 2);
    EXPECT_EQ(D3D_OK, buffer->unlock());
    return buffer;
}

// Takes a copy and appends the end marker itself, so callers list only real elements.
VertexDeclaration9* D3D9Test::makeDeclaration(std::vector<VertexElement9> elements)
{
    elements.push_back(declEnd());
    VertexDeclaration9* declaration = nullptr;
    EXPECT_EQ(D3D_OK, m_device->createVertexDeclaration(elements.data(), &declaration));
    return declaration;
}

// Built on first use and kept by the fixture; callers must not release it. A refused shader leaves
// the slot null, so the next call tries again.
VertexShader9* D3D9Test::passThroughVertexShader()
{
    if (!m_passThrough)
        *m_passThrough.out() = makeVertexShader(BlobBuilder::vertex("void dx9_main() {\n"
                                                                    "    dx9_out_POSITION0 = dx9_in_POSITION0;\n"
                                                                    "    dx9_out_TEXCOORD0 = dx9_in_TEXCOORD0;\n"
                                                                    "}\n")
                                                    .input(DeclUsage::Position)
                                                    .input(DeclUsage::TexCoord, 0, 2)
                                                    .output(DeclUsage::Position)
                                                    .output(DeclUsage::TexCoord, 0, 2));
    return m_passThrough.get();
}

// Draws with whatever the caller last put in pixel constant c0. Cached and owned like the
// pass-through shader.
PixelShader9* D3D9Test::constantColorPixelShader()
{
    if (!m_constantColor)
        *m_constantColor.out() =
            makePixelShader(BlobBuilder::pixel("void dx9_main() { dx9_out_COLOR0 = ps_c[0]; }\n")
                                .registers(1)
                                .output(DeclUsage::Color));
    return m_constantColor.get();
}

// In clip space y points up, so (-1, 1, 1, -1) covers the whole target, and with w = 1 the z given
// is the depth. The declaration, stream and shaders stay set afterwards. It opens its own scene,
// so call it outside beginScene and endScene.
void D3D9Test::drawQuad(float left, float top, float right, float bottom, float z, PixelShader9* pixelShader,
                        VertexShader9* vertexShader)
{
    // Texcoords start at byte 16, after the four position floats; a vertex is 24 bytes, the stride
    // set below.
    if (!m_quadDeclaration)
        *m_quadDeclaration.out() = makeDeclaration({{0, 0, DeclType::Float4, 0, DeclUsage::Position, 0},
                                                    {0, 16, DeclType::Float2, 0, DeclUsage::TexCoord, 0}});
    if (!m_quadBuffer) {
        // Managed, so that the harness's own buffer never keeps a Reset from succeeding.
        EXPECT_EQ(D3D_OK, m_device->createVertexBuffer(6 * sizeof(QuadVertex), 0, 0, Pool::Managed,
                                                       m_quadBuffer.out(), nullptr));
    }
    // Clockwise on screen: top-left, top-right, bottom-left; then bottom-left, top-right,
    // bottom-right.
    const QuadVertex v[6] = {{left, top, z, 1, 0, 0},     {right, top, z, 1, 1, 0},   {left, bottom, z, 1, 0, 1},
                             {left, bottom, z, 1, 0, 1}, {right, top, z, 1, 1, 0},   {right, bottom, z, 1, 1, 1}};
    void* p = nullptr;
    ASSERT_EQ(D3D_OK, m_quadBuffer->lock(0, 0, &p, 0));
    std::memcpy(p, v, sizeof v);
    ASSERT_EQ(D3D_OK, m_quadBuffer->unlock());
    EXPECT_EQ(D3D_OK, m_device->setVertexDeclaration(m_quadDeclaration.get()));
    EXPECT_EQ(D3D_OK, m_device->setStreamSource(0, m_quadBuffer.get(), 0, sizeof(QuadVertex)));
    EXPECT_EQ(D3D_OK, m_device->setVertexShader(vertexShader ? vertexShader : passThroughVertexShader()));
    EXPECT_EQ(D3D_OK, m_device->setPixelShader(pixelShader));
    EXPECT_EQ(D3D_OK, m_device->beginScene());
    EXPECT_EQ(D3D_OK, m_device->drawPrimitive(PrimitiveType::TriangleList, 0, 2));
    EXPECT_EQ(D3D_OK, m_device->endScene());
}

} // namespace testing_support
