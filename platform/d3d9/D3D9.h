// The Direct3D 9 layer: the interfaces, records, enumerations and result codes of the subset of
// Direct3D 9 that the renderer calls, in our own names and with Direct3D 9's numbers. The layer is
// a module (libdelvhold_d3d9.so) loaded at run time; only these abstract classes and the one
// entry point Direct3DCreate9 cross that boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace d3d9 {

using HResult = int32_t;
using Color = uint32_t; // a D3DCOLOR: alpha in the top byte, then red, green, blue

// Result codes, spelt as Direct3D spells them so that resultName's texts and the names agree.
constexpr HResult D3D_OK = 0;
constexpr HResult E_FAIL = HResult(0x80004005u);
constexpr HResult E_OUTOFMEMORY = HResult(0x8007000Eu);
constexpr HResult D3DERR_NOTFOUND = HResult(0x88760866u);
constexpr HResult D3DERR_DEVICELOST = HResult(0x88760868u);
constexpr HResult D3DERR_DEVICENOTRESET = HResult(0x88760869u);
constexpr HResult D3DERR_NOTAVAILABLE = HResult(0x8876086Au);
constexpr HResult D3DERR_INVALIDCALL = HResult(0x8876086Cu);
constexpr HResult D3DERR_OUTOFVIDEOMEMORY = HResult(0x8876017Cu);
constexpr HResult D3DXERR_INVALIDDATA = HResult(0x88760B59u);

constexpr bool succeeded(HResult hr) { return hr >= 0; }
constexpr bool failed(HResult hr) { return hr < 0; }

// The symbolic name of a result code ("D3DERR_DEVICELOST"), or "0x%08X" for any other code.
std::string resultName(HResult hr);

constexpr uint32_t SdkVersion = 32;
constexpr const char* ModuleName = "libdelvhold_d3d9.so";
constexpr const char* EntryPointName = "Direct3DCreate9";

constexpr uint32_t makeFourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

constexpr Color colorArgb(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return (a & 0xFF) << 24 | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}

constexpr uint32_t vsVersion(uint32_t major, uint32_t minor) { return 0xFFFE0000u | major << 8 | minor; }
constexpr uint32_t psVersion(uint32_t major, uint32_t minor) { return 0xFFFF0000u | major << 8 | minor; }

// ---- Enumerations. Each is an unscoped enum inside a struct, so that values read as
// d3d9::Blend::One and still pass where Direct3D takes a plain 32-bit value.

struct Format {
    enum Type : uint32_t {
        Unknown = 0,
        A8R8G8B8 = 21,
        X8R8G8B8 = 22,
        A8 = 28,
        G16R16 = 34,
        A2R10G10B10 = 35,
        A16B16G16R16 = 36,
        D24S8 = 75,
        D24X8 = 77,
        D16 = 80,
        Index16 = 101,
        Index32 = 102,
        R16F = 111,
        G16R16F = 112,
        A16B16G16R16F = 113,
        R32F = 114,
        G32R32F = 115,
        A32B32G32R32F = 116,
        DXT1 = makeFourCC('D', 'X', 'T', '1'),
        DXT2 = makeFourCC('D', 'X', 'T', '2'),
        DXT3 = makeFourCC('D', 'X', 'T', '3'),
        DXT4 = makeFourCC('D', 'X', 'T', '4'),
        DXT5 = makeFourCC('D', 'X', 'T', '5'),
    };
};

struct RenderState {
    enum Type : uint32_t {
        ZEnable = 7,
        FillMode = 8,
        ZWriteEnable = 14,
        AlphaTestEnable = 15,
        SrcBlend = 19,
        DestBlend = 20,
        CullMode = 22,
        ZFunc = 23,
        AlphaRef = 24,
        AlphaFunc = 25,
        AlphaBlendEnable = 27,
        StencilEnable = 52,
        StencilFail = 53,
        StencilZFail = 54,
        StencilPass = 55,
        StencilFunc = 56,
        StencilRef = 57,
        StencilMask = 58,
        StencilWriteMask = 59,
        Lighting = 137, // accepted, no effect: the layer has no fixed-function pipeline
        ClipPlaneEnable = 152,
        ColorWriteEnable = 168,
        ScissorTestEnable = 174,
        TwoSidedStencilMode = 185,
        CcwStencilFail = 186,
        CcwStencilZFail = 187,
        CcwStencilPass = 188,
        CcwStencilFunc = 189,
        ColorWriteEnable1 = 190, // render targets 1-3
        ColorWriteEnable2 = 191,
        ColorWriteEnable3 = 192,
        DepthBias = 195, // the bits of a float
    };
};

struct SamplerState {
    enum Type : uint32_t {
        AddressU = 1,
        AddressV = 2,
        AddressW = 3,
        MagFilter = 5,
        MinFilter = 6,
        MipFilter = 7,
        MaxAnisotropy = 10,
        SrgbTexture = 11,
        ElementIndex = 12, // accepted at their defaults only
        DMapOffset = 13,
    };
};

// Sampler stages: 0-15 for pixel shaders, 257-260 for vertex shaders.
constexpr uint32_t PixelSamplerCount = 16;
constexpr uint32_t VertexSamplerFirst = 257; // D3DVERTEXTEXTURESAMPLER0
constexpr uint32_t VertexSamplerCount = 4;

struct TexFilter {
    enum Type : uint32_t { None = 0, Point = 1, Linear = 2, Anisotropic = 3 };
};

struct TexAddress {
    enum Type : uint32_t { Wrap = 1, Mirror = 2, Clamp = 3, Border = 4 };
};

struct Blend {
    enum Type : uint32_t {
        Zero = 1,
        One = 2,
        SrcColor = 3,
        InvSrcColor = 4,
        SrcAlpha = 5,
        InvSrcAlpha = 6,
        DestAlpha = 7,
        InvDestAlpha = 8,
        DestColor = 9,
        InvDestColor = 10,
    };
};

struct Cmp {
    enum Type : uint32_t {
        Never = 1,
        Less = 2,
        Equal = 3,
        LessEqual = 4,
        Greater = 5,
        NotEqual = 6,
        GreaterEqual = 7,
        Always = 8,
    };
};

struct StencilOp {
    enum Type : uint32_t { Keep = 1, Zero = 2, Replace = 3, IncrSat = 4, DecrSat = 5, Invert = 6, Incr = 7, Decr = 8 };
};

struct Cull {
    enum Type : uint32_t { None = 1, Cw = 2, Ccw = 3 };
};

struct Fill {
    enum Type : uint32_t { Point = 1, Wireframe = 2, Solid = 3 };
};

// ColorWriteEnable bits.
struct ColorWrite {
    enum Type : uint32_t { Red = 1, Green = 2, Blue = 4, Alpha = 8 };
};

struct PrimitiveType {
    enum Type : uint32_t { PointList = 1, LineList = 2, LineStrip = 3, TriangleList = 4, TriangleStrip = 5, TriangleFan = 6 };
};

struct Clear {
    enum Type : uint32_t { Target = 1, ZBuffer = 2, Stencil = 4 };
};

struct CubeFace {
    enum Type : uint32_t { PositiveX = 0, NegativeX = 1, PositiveY = 2, NegativeY = 3, PositiveZ = 4, NegativeZ = 5 };
};

struct Pool {
    enum Type : uint32_t { Default = 0, Managed = 1, SystemMem = 2 };
};

struct Usage {
    enum Type : uint32_t { RenderTarget = 0x1, DepthStencil = 0x2, WriteOnly = 0x8, Points = 0x40, Dynamic = 0x200 };
};

struct Lock {
    enum Type : uint32_t { ReadOnly = 0x10, NoOverwrite = 0x1000, Discard = 0x2000 };
};

struct ResourceType {
    enum Type : uint32_t { Surface = 1, Volume = 2, Texture = 3, VolumeTexture = 4, CubeTexture = 5, VertexBuffer = 6, IndexBuffer = 7 };
};

struct DevType {
    enum Type : uint32_t { Hal = 1 };
};

struct Create {
    enum Type : uint32_t { FpuPreserve = 0x2, PureDevice = 0x10, SoftwareVertexProcessing = 0x20, HardwareVertexProcessing = 0x40 };
};

struct SwapEffect {
    enum Type : uint32_t { Discard = 1 };
};

struct PresentInterval {
    enum Type : uint32_t { Default = 0, One = 1, Immediate = 0x80000000u };
};

struct MultiSample {
    enum Type : uint32_t { None = 0 };
};

struct BackBufferType {
    enum Type : uint32_t { Mono = 0 };
};

struct DevCaps {
    enum Type : uint32_t { HwTransformAndLight = 0x10000, PureDevice = 0x100000 };
};

struct PTextureCaps {
    enum Type : uint32_t { Pow2 = 0x2, NonPow2Conditional = 0x100 };
};

struct DeclType {
    enum Type : uint8_t {
        Float1 = 0,
        Float2 = 1,
        Float3 = 2,
        Float4 = 3,
        D3DColor = 4,
        UByte4 = 5,
        Short2 = 6,
        Short4 = 7,
        UByte4N = 8,
        Unused = 17,
    };
};

struct DeclMethod {
    enum Type : uint8_t { Default = 0 };
};

struct DeclUsage {
    enum Type : uint8_t {
        Position = 0,
        BlendWeight = 1,
        BlendIndices = 2,
        Normal = 3,
        PSize = 4,
        TexCoord = 5,
        Tangent = 6,
        Binormal = 7,
        Color = 10,
        Fog = 11,
        Depth = 12,
    };
};

// The end entry of a declaration: stream 0xFF, offset 0, type Unused, method, usage and index 0.
constexpr uint16_t DeclEndStream = 0xFF;

// Register files.
constexpr uint32_t VertexShaderRegisterCount = 256;
constexpr uint32_t PixelShaderRegisterCount = 224;
constexpr uint32_t MaxRenderTargets = 4;
constexpr uint32_t MaxClipPlanes = 6;
constexpr uint32_t MaxStreams = 4;
constexpr uint32_t MaxVertexElements = 16; // besides the end entry

// ---- Records.

// An X display and the client area's XID (core::Window::nativeDisplay/nativeWindow). A null
// window means off-screen: the device draws on a pbuffer of the back-buffer size.
struct WindowHandle {
    void* display = nullptr;
    unsigned long window = 0;
};

struct Rect9 {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct Box9 {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t front = 0;
    uint32_t back = 0;
};

struct Viewport9 {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    float minZ = 0.0f;
    float maxZ = 1.0f;
};

struct LockedRect9 {
    int32_t pitch = 0;
    void* bits = nullptr;
};

struct LockedBox9 {
    int32_t rowPitch = 0;
    int32_t slicePitch = 0;
    void* bits = nullptr;
};

struct SurfaceDesc9 {
    Format::Type format = Format::Unknown;
    ResourceType::Type type = ResourceType::Surface;
    uint32_t usage = 0;
    Pool::Type pool = Pool::Default;
    MultiSample::Type multiSampleType = MultiSample::None;
    uint32_t multiSampleQuality = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct VolumeDesc9 {
    Format::Type format = Format::Unknown;
    ResourceType::Type type = ResourceType::Volume;
    uint32_t usage = 0;
    Pool::Type pool = Pool::Default;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
};

struct DisplayMode9 {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t refreshRate = 0;
    Format::Type format = Format::Unknown;
};

struct VertexElement9 {
    uint16_t stream = 0;
    uint16_t offset = 0;
    uint8_t type = DeclType::Float1;
    uint8_t method = DeclMethod::Default;
    uint8_t usage = DeclUsage::Position;
    uint8_t usageIndex = 0;
};

constexpr VertexElement9 declEnd() { return VertexElement9{DeclEndStream, 0, DeclType::Unused, 0, 0, 0}; }

struct PresentParameters9 {
    uint32_t backBufferWidth = 0;
    uint32_t backBufferHeight = 0;
    Format::Type backBufferFormat = Format::Unknown;
    uint32_t backBufferCount = 1;
    MultiSample::Type multiSampleType = MultiSample::None;
    uint32_t multiSampleQuality = 0;
    SwapEffect::Type swapEffect = SwapEffect::Discard;
    WindowHandle deviceWindow;
    bool windowed = true;
    bool enableAutoDepthStencil = false;
    Format::Type autoDepthStencilFormat = Format::Unknown;
    uint32_t flags = 0;
    uint32_t fullScreenRefreshRateInHz = 0;
    uint32_t presentationInterval = PresentInterval::Default;
};

// Direct3D 9's figures of the 2.0 pixel shaders: their temporary registers and instruction slots.
struct PixelShaderCaps20 {
    uint32_t numTemps = 0;
    uint32_t numInstructionSlots = 0;
};

// The capabilities the renderer reads, with Direct3D 9's meanings.
struct Caps9 {
    DevType::Type deviceType = DevType::Hal;
    uint32_t adapterOrdinal = 0;
    uint32_t devCaps = 0;
    uint32_t primitiveMiscCaps = 0;
    uint32_t rasterCaps = 0;
    uint32_t textureCaps = 0;
    uint32_t textureFilterCaps = 0;
    uint32_t cubeTextureFilterCaps = 0;
    uint32_t volumeTextureFilterCaps = 0;
    uint32_t vertexTextureFilterCaps = 0;
    uint32_t stencilCaps = 0;
    uint32_t maxTextureWidth = 0;
    uint32_t maxTextureHeight = 0;
    uint32_t maxVolumeExtent = 0;
    uint32_t maxAnisotropy = 0;
    uint32_t maxUserClipPlanes = 0;
    uint32_t maxStreams = 0;
    uint32_t maxStreamStride = 0;
    uint32_t maxPrimitiveCount = 0;
    uint32_t maxVertexIndex = 0;
    float maxPointSize = 0.0f;
    uint32_t maxSimultaneousTextures = 0;
    uint32_t vertexShaderVersion = 0;
    uint32_t maxVertexShaderConst = 0;
    uint32_t pixelShaderVersion = 0;
    uint32_t numSimultaneousRTs = 0;
    PixelShaderCaps20 ps20Caps;
    uint32_t maxVertexShader30InstructionSlots = 0;
    uint32_t maxPixelShader30InstructionSlots = 0;
};

// ---- Interfaces.

class Control9;
class Device9;

// Every object of the layer. The reference count starts at 1; release() of the last reference
// destroys the object. No interface queries: each method hands out the type it names.
class Unknown9 {
public:
    virtual uint32_t addRef() = 0;
    virtual uint32_t release() = 0;
    // The test hooks of the device this object belongs to (of the Direct3D object before any
    // device exists).
    virtual Control9* control() = 0;

protected:
    virtual ~Unknown9() = default;
};

class Resource9 : public Unknown9 {
public:
    virtual ResourceType::Type getType() = 0;
    // The device that made the resource, with a reference; D3DERR_INVALIDCALL once it is gone.
    virtual HResult getDevice(Device9** device) = 0;
};

class Surface9 : public Resource9 {
public:
    virtual HResult getDesc(SurfaceDesc9* desc) = 0;
    virtual HResult lockRect(LockedRect9* locked, const Rect9* rect, uint32_t flags) = 0;
    virtual HResult unlockRect() = 0;
};

class BaseTexture9 : public Resource9 {
public:
    virtual uint32_t getLevelCount() = 0;
};

class Texture9 : public BaseTexture9 {
public:
    virtual HResult getLevelDesc(uint32_t level, SurfaceDesc9* desc) = 0;
    virtual HResult lockRect(uint32_t level, LockedRect9* locked, const Rect9* rect, uint32_t flags) = 0;
    virtual HResult unlockRect(uint32_t level) = 0;
    virtual HResult getSurfaceLevel(uint32_t level, Surface9** surface) = 0;
};

class CubeTexture9 : public BaseTexture9 {
public:
    virtual HResult getLevelDesc(uint32_t level, SurfaceDesc9* desc) = 0;
    virtual HResult lockRect(CubeFace::Type face, uint32_t level, LockedRect9* locked, const Rect9* rect,
                             uint32_t flags) = 0;
    virtual HResult unlockRect(CubeFace::Type face, uint32_t level) = 0;
    virtual HResult getCubeMapSurface(CubeFace::Type face, uint32_t level, Surface9** surface) = 0;
};

class VolumeTexture9 : public BaseTexture9 {
public:
    virtual HResult getLevelDesc(uint32_t level, VolumeDesc9* desc) = 0;
    virtual HResult lockBox(uint32_t level, LockedBox9* locked, const Box9* box, uint32_t flags) = 0;
    virtual HResult unlockBox(uint32_t level) = 0;
};

class VertexBuffer9 : public Resource9 {
public:
    virtual HResult lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) = 0;
    virtual HResult unlock() = 0;
};

class IndexBuffer9 : public Resource9 {
public:
    virtual HResult lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) = 0;
    virtual HResult unlock() = 0;
};

class VertexDeclaration9 : public Unknown9 {};
class VertexShader9 : public Unknown9 {};
class PixelShader9 : public Unknown9 {};

class SwapChain9 : public Unknown9 {
public:
    virtual HResult present(const Rect9* sourceRect, const Rect9* destRect, const WindowHandle* destWindowOverride,
                            const void* dirtyRegion, uint32_t flags) = 0;
    virtual HResult getBackBuffer(uint32_t index, BackBufferType::Type type, Surface9** surface) = 0;
};

class Device9 : public Unknown9 {
public:
    virtual HResult testCooperativeLevel() = 0;
    virtual HResult reset(PresentParameters9* parameters) = 0;
    virtual HResult present(const Rect9* sourceRect, const Rect9* destRect, const WindowHandle* destWindowOverride,
                            const void* dirtyRegion) = 0;
    virtual HResult getDeviceCaps(Caps9* caps) = 0;
    virtual HResult getBackBuffer(uint32_t swapChain, uint32_t index, BackBufferType::Type type, Surface9** surface) = 0;
    virtual HResult createAdditionalSwapChain(PresentParameters9* parameters, SwapChain9** swapChain) = 0;
    virtual HResult getDepthStencilSurface(Surface9** surface) = 0;
    virtual HResult setDepthStencilSurface(Surface9* surface) = 0;
    virtual HResult setRenderTarget(uint32_t index, Surface9* surface) = 0;
    virtual HResult beginScene() = 0;
    virtual HResult endScene() = 0;
    virtual HResult clear(uint32_t rectCount, const Rect9* rects, uint32_t flags, Color color, float z,
                          uint32_t stencil) = 0;
    virtual HResult setViewport(const Viewport9* viewport) = 0;
    virtual HResult setScissorRect(const Rect9* rect) = 0;
    virtual HResult setClipPlane(uint32_t index, const float* plane) = 0;
    virtual HResult setRenderState(RenderState::Type state, uint32_t value) = 0;
    virtual HResult setSamplerState(uint32_t sampler, SamplerState::Type type, uint32_t value) = 0;
    virtual HResult setTexture(uint32_t stage, BaseTexture9* texture) = 0;

    // sharedHandle exists for Direct3D's argument order; it must be null.
    virtual HResult createTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format::Type format,
                                  Pool::Type pool, Texture9** texture, void** sharedHandle) = 0;
    virtual HResult createCubeTexture(uint32_t edgeLength, uint32_t levels, uint32_t usage, Format::Type format,
                                      Pool::Type pool, CubeTexture9** texture, void** sharedHandle) = 0;
    virtual HResult createVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                                        uint32_t usage, Format::Type format, Pool::Type pool,
                                        VolumeTexture9** texture, void** sharedHandle) = 0;
    virtual HResult createVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool::Type pool,
                                       VertexBuffer9** buffer, void** sharedHandle) = 0;
    virtual HResult createIndexBuffer(uint32_t length, uint32_t usage, Format::Type format, Pool::Type pool,
                                      IndexBuffer9** buffer, void** sharedHandle) = 0;
    // The elements end with declEnd().
    virtual HResult createVertexDeclaration(const VertexElement9* elements, VertexDeclaration9** declaration) = 0;
    virtual HResult setVertexDeclaration(VertexDeclaration9* declaration) = 0;
    // Compiled shaders (ShaderBlob.h) with their size: the format is not self-delimiting.
    virtual HResult createVertexShader(const void* code, size_t bytes, VertexShader9** shader) = 0;
    virtual HResult createPixelShader(const void* code, size_t bytes, PixelShader9** shader) = 0;
    virtual HResult setVertexShader(VertexShader9* shader) = 0;
    virtual HResult setPixelShader(PixelShader9* shader) = 0;
    virtual HResult setVertexShaderConstantF(uint32_t startRegister, const float* data, uint32_t vector4fCount) = 0;
    virtual HResult setPixelShaderConstantF(uint32_t startRegister, const float* data, uint32_t vector4fCount) = 0;
    virtual HResult setStreamSource(uint32_t stream, VertexBuffer9* buffer, uint32_t offsetInBytes, uint32_t stride) = 0;
    virtual HResult setIndices(IndexBuffer9* buffer) = 0;
    virtual HResult drawPrimitive(PrimitiveType::Type type, uint32_t startVertex, uint32_t primitiveCount) = 0;
    virtual HResult drawIndexedPrimitive(PrimitiveType::Type type, int32_t baseVertexIndex, uint32_t minVertexIndex,
                                         uint32_t numVertices, uint32_t startIndex, uint32_t primitiveCount) = 0;
    virtual HResult createDepthStencilSurface(uint32_t width, uint32_t height, Format::Type format,
                                              MultiSample::Type multiSample, uint32_t multiSampleQuality,
                                              bool discard, Surface9** surface, void** sharedHandle) = 0;
    virtual HResult createOffscreenPlainSurface(uint32_t width, uint32_t height, Format::Type format, Pool::Type pool,
                                                Surface9** surface, void** sharedHandle) = 0;
    virtual HResult getFrontBufferData(uint32_t swapChain, Surface9* destSurface) = 0;
    virtual HResult getRenderTargetData(Surface9* renderTarget, Surface9* destSurface) = 0;
    virtual HResult updateTexture(BaseTexture9* source, BaseTexture9* destination) = 0;
    // In bytes, rounded down to whole megabytes.
    virtual uint32_t getAvailableTextureMem() = 0;
};

class Direct3D9 : public Unknown9 {
public:
    virtual uint32_t getAdapterModeCount(uint32_t adapter, Format::Type format) = 0;
    virtual HResult enumAdapterModes(uint32_t adapter, Format::Type format, uint32_t mode, DisplayMode9* displayMode) = 0;
    virtual HResult checkDeviceFormat(uint32_t adapter, DevType::Type deviceType, Format::Type adapterFormat,
                                      uint32_t usage, ResourceType::Type resourceType, Format::Type checkFormat) = 0;
    virtual HResult getDeviceCaps(uint32_t adapter, DevType::Type deviceType, Caps9* caps) = 0;
    // focusWindow serves as the device window when the parameters name none.
    virtual HResult createDevice(uint32_t adapter, DevType::Type deviceType, WindowHandle focusWindow,
                                 uint32_t behaviorFlags, PresentParameters9* parameters, Device9** device) = 0;
};

// ---- Test hooks, reached through any object's control(). They act on the layer's one
// Direct3D object and its device.

struct Counter {
    enum Type : uint32_t {
        Draws = 0,          // draw calls that reached GL
        ProgramLinks,       // GL programs linked for (vertex, pixel, alpha test) triples
        ConstantUploads,    // glUniform4fv calls for the register files
        ConstantRegisters,  // float4 registers those calls uploaded
        TextureUploads,     // texture level uploads from locks and UpdateTexture
        Count
    };
};

class Control9 {
public:
    // What GetDeviceCaps answers from now on, on the Direct3D object and the device.
    virtual void overrideCaps(const Caps9& caps) = 0;
    virtual void clearCapsOverride() = 0;
    // What CheckDeviceFormat answers for this format, whatever the usage and resource type.
    virtual void overrideFormat(Format::Type format, HResult answer) = 0;
    virtual void clearFormatOverrides() = 0;

    // Device loss: loseDevice() makes the device lost; allowReset() moves it to not reset;
    // failNextReset(hr) makes the next Reset answer hr and leave the device not reset.
    virtual void loseDevice() = 0;
    virtual void allowReset() = 0;
    virtual void failNextReset(HResult hr) = 0;

    // Strict mode: the checks real Direct3D 9 would fail, padded lock pitches and poisoned
    // contents of new DEFAULT-pool resources. Every check that fires adds one text.
    virtual void setStrict(bool strict) = 0;
    virtual bool isStrict() = 0;
    virtual uint32_t violationCount() = 0;
    virtual std::string violation(uint32_t index) = 0;
    virtual void clearViolations() = 0;

    virtual uint64_t counter(Counter::Type which) = 0;
    virtual void resetCounters() = 0;

    // Depth and stencil of a depth-stencil surface, row 0 on top, for tests that cannot lock
    // one: depth as floats 0..1 (width x height), stencil as bytes (width x height).
    virtual HResult readDepth(Surface9* surface, float* out, size_t count) = 0;
    virtual HResult readStencil(Surface9* surface, uint8_t* out, size_t count) = 0;

    // Live objects of the device (every resource, shader, declaration and swap chain).
    virtual uint32_t liveObjectCount() = 0;

    // The video memory the device models from now on: DEFAULT-pool textures and surfaces that
    // do not fit beside the others are refused with D3DERR_OUTOFVIDEOMEMORY. 0 restores the
    // layer's 1 GB.
    virtual void setTextureMemory(uint64_t bytes) = 0;

protected:
    ~Control9() = default;
};

using Direct3DCreate9Function = Direct3D9* (*)(uint32_t sdkVersion);

} // namespace d3d9

// The module's one exported symbol: null for another SDK version or when no EGL display
// initialises.
extern "C" d3d9::Direct3D9* Direct3DCreate9(uint32_t sdkVersion);
