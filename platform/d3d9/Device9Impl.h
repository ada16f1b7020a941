// The device: one EGL context, every surface an FBO attachment drawn with the y flip, Direct3D
// 9's states mapped onto GL at draw and clear time, and the device-lost protocol.
#pragma once

#include "platform/Egl.h"
#include "platform/d3d9/Layer.h"
#include "platform/d3d9/LossSchedule.h"
#include "platform/d3d9/Programs9.h"
#include "platform/d3d9/Resources9.h"

#include <array>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace d3d9 {

class Direct3DImpl;

// What the Direct3D object learnt from its probe context.
struct AdapterInfo {
    Caps9 caps;
    bool extensionsPresent = false;
    std::string missingExtension;
};

class DeviceImpl final : public Counted<Device9> {
public:
    DeviceImpl(Direct3DImpl* direct3d, const AdapterInfo& adapter, WindowHandle window, uint32_t behaviorFlags);
    ~DeviceImpl() override;

    // Context, back buffer and defaults; D3DERR_NOTAVAILABLE or E_OUTOFMEMORY with a reason.
    HResult create(const PresentParameters9& parameters, std::string& error);

    HResult testCooperativeLevel() override;
    HResult reset(PresentParameters9* parameters) override;
    HResult present(const Rect9* sourceRect, const Rect9* destRect, const WindowHandle* destWindowOverride,
                    const void* dirtyRegion) override;
    HResult getDeviceCaps(Caps9* caps) override;
    HResult getBackBuffer(uint32_t swapChain, uint32_t index, BackBufferType::Type type, Surface9** surface) override;
    HResult createAdditionalSwapChain(PresentParameters9* parameters, SwapChain9** swapChain) override;
    HResult getDepthStencilSurface(Surface9** surface) override;
    HResult setDepthStencilSurface(Surface9* surface) override;
    HResult setRenderTarget(uint32_t index, Surface9* surface) override;
    HResult beginScene() override;
    HResult endScene() override;
    HResult clear(uint32_t rectCount, const Rect9* rects, uint32_t flags, Color color, float z,
                  uint32_t stencil) override;
    HResult setViewport(const Viewport9* viewport) override;
    HResult setScissorRect(const Rect9* rect) override;
    HResult setClipPlane(uint32_t index, const float* plane) override;
    HResult setRenderState(RenderState::Type state, uint32_t value) override;
    HResult setSamplerState(uint32_t sampler, SamplerState::Type type, uint32_t value) override;
    HResult setTexture(uint32_t stage, BaseTexture9* texture) override;
    HResult createTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format::Type format,
                          Pool::Type pool, Texture9** texture, void** sharedHandle) override;
    HResult createCubeTexture(uint32_t edgeLength, uint32_t levels, uint32_t usage, Format::Type format,
                              Pool::Type pool, CubeTexture9** texture, void** sharedHandle) override;
    HResult createVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels, uint32_t usage,
                                Format::Type format, Pool::Type pool, VolumeTexture9** texture,
                                void** sharedHandle) override;
    HResult createVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool::Type pool, VertexBuffer9** buffer,
                               void** sharedHandle) override;
    HResult createIndexBuffer(uint32_t length, uint32_t usage, Format::Type format, Pool::Type pool,
                              IndexBuffer9** buffer, void** sharedHandle) override;
    HResult createVertexDeclaration(const VertexElement9* elements, VertexDeclaration9** declaration) override;
    HResult setVertexDeclaration(VertexDeclaration9* declaration) override;
    HResult createVertexShader(const void* code, size_t bytes, VertexShader9** shader) override;
    HResult createPixelShader(const void* code, size_t bytes, PixelShader9** shader) override;
    HResult setVertexShader(VertexShader9* shader) override;
    HResult setPixelShader(PixelShader9* shader) override;
    HResult setVertexShaderConstantF(uint32_t startRegister, const float* data, uint32_t vector4fCount) override;
    HResult setPixelShaderConstantF(uint32_t startRegister, const float* data, uint32_t vector4fCount) override;
    HResult setStreamSource(uint32_t stream, VertexBuffer9* buffer, uint32_t offsetInBytes, uint32_t stride) override;
    HResult setIndices(IndexBuffer9* buffer) override;
    HResult drawPrimitive(PrimitiveType::Type type, uint32_t startVertex, uint32_t primitiveCount) override;
    HResult drawIndexedPrimitive(PrimitiveType::Type type, int32_t baseVertexIndex, uint32_t minVertexIndex,
                                 uint32_t numVertices, uint32_t startIndex, uint32_t primitiveCount) override;
    HResult createDepthStencilSurface(uint32_t width, uint32_t height, Format::Type format,
                                      MultiSample::Type multiSample, uint32_t multiSampleQuality, bool discard,
                                      Surface9** surface, void** sharedHandle) override;
    HResult createOffscreenPlainSurface(uint32_t width, uint32_t height, Format::Type format, Pool::Type pool,
                                        Surface9** surface, void** sharedHandle) override;
    HResult getFrontBufferData(uint32_t swapChain, Surface9* destSurface) override;
    HResult getRenderTargetData(Surface9* renderTarget, Surface9* destSurface) override;
    HResult updateTexture(BaseTexture9* source, BaseTexture9* destination) override;
    uint32_t getAvailableTextureMem() override;

    // Groups of GL state set from the device's states at draw time, each sent again when one of
    // its inputs changes.
    enum StateGroup : uint32_t {
        DepthGroup = 1u << 0,
        BlendGroup = 1u << 1,
        CullGroup = 1u << 2,
        FillGroup = 1u << 3,
        StencilGroup = 1u << 4,
        ColorMaskGroup = 1u << 5,
        ScissorGroup = 1u << 6,
        ViewportGroup = 1u << 7,
        ClipGroup = 1u << 8,
        AllStateGroups = (1u << 9) - 1,
    };

    // For the objects and the control.
    bool makeCurrent() { return m_context.makeCurrent(); }
    uint64_t registerChild(DeviceChild* child);
    void unregisterChild(DeviceChild* child);
    void forgetTexture(TextureObject* texture);
    void forgetSurface(SurfaceImpl* surface);
    void forgetShader(ShaderObject* shader);
    void forgetDeclaration(VertexDeclarationImpl* declaration) { m_arrayKeys.erase(declaration->id()); }
    bool strict() const { return m_control->strict(); }
    ControlImpl& layer() const { return *m_control; }
    const std::shared_ptr<ControlImpl>& controlRecord() const { return m_control; }
    Control9* control() override { return m_control.get(); }
    void loseByHook();
    void allowResetByHook();
    uint32_t liveObjects() const { return uint32_t(m_children.size()); }
    // Whether `bytes` more of DEFAULT-pool memory fit in the modelled video memory beside what
    // every other object holds.
    bool fitsTextureMemory(const DeviceChild* self, uint64_t bytes) const;
    HResult readDepthStencil(SurfaceImpl* surface, bool stencil, void* out, size_t count);
    // Present of a swap chain's back buffer onto the device's window.
    HResult presentSurface(SurfaceImpl* backBuffer, const Rect9* sourceRect, const Rect9* destRect,
                           const WindowHandle* destWindowOverride, uint32_t interval);
    // Binds a framebuffer holding just this surface for reading (depth surfaces on the depth
    // attachment).
    bool bindReadSurface(SurfaceImpl* surface);
    const WindowHandle& window() const { return m_window; }
    uint32_t maxTextureSize() const { return m_adapter.caps.maxTextureWidth; }

private:
    enum class LossState { Working, Lost, NotReset };
    struct Stream {
        VertexBufferImpl* buffer = nullptr;
        uint32_t offset = 0;
        uint32_t stride = 0;
    };
    struct SamplerGL {
        uint32_t name = 0;
        bool dirty = true;
        // Whether the filters were set for a texture of one texel.
        bool oneTexel = false;
    };

    bool working() const { return m_loss == LossState::Working; }
    void checkWindowFocus();
    // The planned loss's step for a Present of a working device.
    void countPresentedFrame();
    void setDefaults();
    void releaseBindings();
    HResult makeBackBuffer(const PresentParameters9& parameters);
    template <class T>
    static void bind(T*& slot, T* value);
    HResult validateTargets();
    // The framebuffer of the bound targets, cached per combination; without the depth surface
    // when withDepth is false.
    bool bindDrawFramebuffer(bool withDepth = true);
    void applyStates();
    void applyStencil();
    void applySamplers(const ShaderObject& vs, const ShaderObject& ps);
    bool bindTextureForStage(uint32_t unit, uint32_t stage, uint32_t samplerKind);
    // Checks and binds everything a draw needs; D3D_OK with draw false when nothing is drawn.
    HResult prepareDraw(PrimitiveType::Type type, uint32_t primitiveCount, uint32_t& vertexCount, uint32_t& mode,
                        bool& draw);
    HResult finishDraw(uint64_t lastVertex, bool indexed);
    HResult bindVertexArray(const ShaderObject& vs, uint64_t lastVertex, bool indexed);
    void uploadConstants(LinkedProgram& program, const ShaderObject& vs, const ShaderObject& ps);
    void uploadWrapperUniforms(LinkedProgram& program);
    void dropFramebuffersWith(uint64_t key);
    Rect9 targetRect() const;
    void poisonNew(SurfaceImpl* surface);
    template <class Impl, class Interface>
    HResult createShader(const void* code, size_t bytes, uint32_t stage, Interface** shader);
    template <class Impl, class Interface>
    HResult finishCreation(Impl* object, Interface** out);

    Direct3DImpl* m_direct3d;
    std::shared_ptr<ControlImpl> m_control;
    AdapterInfo m_adapter;
    WindowHandle m_window;
    uint32_t m_behaviorFlags;
    PresentParameters9 m_parameters;
    platform::EglContext m_context;
    LossState m_loss = LossState::Working;
    bool m_lostByWindow = false;
    LossSchedule m_lossSchedule = LossSchedule::fromEnvironment();
    bool m_inScene = false;

    std::set<DeviceChild*> m_children;
    SurfaceImpl* m_backBuffer = nullptr;
    SurfaceImpl* m_autoDepth = nullptr;
    uint32_t m_frontBuffer = 0; // renderbuffer with the last presented image
    uint32_t m_frontWidth = 0, m_frontHeight = 0;
    bool m_hasFront = false;

    // Bound state (each binding holds a reference).
    SurfaceImpl* m_targets[MaxRenderTargets] = {};
    SurfaceImpl* m_depth = nullptr;
    BaseTexture9* m_textures[PixelSamplerCount + VertexSamplerCount] = {};
    Stream m_streams[MaxStreams];
    IndexBufferImpl* m_indices = nullptr;
    VertexDeclarationImpl* m_declaration = nullptr;
    VertexShaderImpl* m_vertexShader = nullptr;
    PixelShaderImpl* m_pixelShader = nullptr;

    uint32_t m_renderStates[256] = {};
    uint32_t m_samplerStates[PixelSamplerCount + VertexSamplerCount][14] = {};
    SamplerGL m_samplers[PixelSamplerCount + VertexSamplerCount];
    Viewport9 m_viewport;
    Rect9 m_scissor;
    float m_clipPlanes[MaxClipPlanes][4] = {};
    // Groups of GL state that applyStates sends again at the next draw.
    uint32_t m_dirtyStates = AllStateGroups;

    std::vector<float> m_vsConstants, m_psConstants;
    uint64_t m_vsGeneration = 1, m_psGeneration = 1;
    // The generation at which each register was last written.
    std::vector<uint64_t> m_vsWritten, m_psWritten;

    ProgramCache m_programs;
    // Attachment keys of the targets, then the depth surface.
    using FramebufferKey = std::array<uint64_t, MaxRenderTargets + 1>;
    std::map<FramebufferKey, uint32_t> m_framebuffers;
    uint32_t m_readFramebuffer = 0;
    uint32_t m_boundFramebuffer = 0;
    uint32_t m_frontFramebuffer = 0;
    uint32_t m_swapInterval = 1;
    // What each declaration's vertex array was last set up for, by declaration id: the vertex
    // shader, the index buffer, then each stream's buffer and offset with stride.
    using ArrayKey = std::array<uint64_t, 2 + 2 * MaxStreams>;
    std::map<uint64_t, ArrayKey> m_arrayKeys;
};

} // namespace d3d9
