// How a surface is drawn: texture maps, shader, render flags with the blend mode, texture
// addressing, texcoord scale and offset, glossiness, depth bias and up to 32 named shader
// parameters, which the renderers bind by name. Materials are named and listed process-wide;
// names are not unique and every lookup returns the first match in list order.
#pragma once

#include "core/src/Array"
#include "core/src/SharedPtr"
#include "core/src/String"
#include "core/src/Vec"
#include "engine/assets/TextureSampling.h"
#include "engine/resources/RenderableShader.h"
#include "engine/resources/RenderableTexture.h"

#include <cstdint>

namespace engine {

enum class BlendMode : int32_t
{
    Opaque = 0,
    Additive = 1,
    Modulative = 2,
    Translucent = 3,
    Screen = 4,
    AdditiveSrcAlpha = 5,
    PremultipliedAlpha = 6,
};

struct ShaderParameter
{
    enum Type : int32_t
    {
        Texture = 0,
        Float = 1,
        Float2 = 2,
        Float3 = 3,
        Float4 = 4,
    };

    core::String name;
    int32_t type = Texture;
    // A type-0 parameter without texture is skipped by the renderers.
    core::SharedPtr<RenderableTexture> texture;
    int32_t filter = static_cast<int32_t>(TextureFilter::Linear_MipNearest);
    int32_t address = static_cast<int32_t>(TextureAddressMode::Wrap);
    // Only the first `type` values are meaningful.
    float value[4] = {0, 0, 0, 0};
};

class Material
{
public:
    static const int kMaxParameters = 32;

    // Bits of m_flags; the low byte is the blend mode.
    enum Flag : uint16_t
    {
        BlendModeMask = 0x00FF,
        DoubleSided = 0x0100,
        Lighting = 0x0200,
        AmbientOcclusion = 0x0400,
        CastShadow = 0x0800,
        AlphaTest = 0x1000,
    };

    // Appended to the material list; a null name counts as "".
    explicit Material(const char* name);
    // Every field of the source, its handles shared, appended to the list under its own index.
    Material(const Material& other);
    Material& operator=(const Material&) = delete;
    // Leaves the list by moving its last entry into this one's place.
    virtual ~Material();

    // The first material of exactly that name, or null.
    static Material* findMaterialByName(const char* name);
    // findMaterialByName, or a new material of that name with the defaults.
    static Material* getMaterialByName(const char* name);

    // Among the parameters in use, the one of exactly that name; otherwise the next free record
    // gets the name, its other fields as they were. Throws core::Exception "Too many shader
    // parameters" when all are in use, leaving the material unchanged.
    ShaderParameter& findOrAddParameter(const char* name);

    // Each finds or adds the parameter and sets its type and the given field or values only.
    void setTexture(const char* name, RenderableTexture* texture);
    void setTextureFilter(const char* name, int filter);
    void setTextureAddress(const char* name, int address);
    void setParam(const char* name, float value);
    void setParam(const char* name, const core::Vec2& value);
    void setParam(const char* name, const core::Vec3& value);
    void setParam(const char* name, const core::Vec4& value);

    // The material's position in the material list.
    int getListIndex() const { return m_listIndex; }

    core::String m_name;
    core::SharedPtr<RenderableTexture> m_diffuseMap;
    core::SharedPtr<RenderableTexture> m_specularMap;
    core::SharedPtr<RenderableTexture> m_normalMap;
    core::SharedPtr<RenderableTexture> m_emissiveMap;
    core::SharedPtr<RenderableShader> m_shader;
    uint16_t m_flags;
    int32_t m_textureAddressMode;
    core::Vec4 m_texcoordScaleOffset;  // scale u, scale v, offset u, offset v
    float m_glossiness;
    float m_depthBias;
    ShaderParameter m_parameters[kMaxParameters];
    // Parameters in use, always the first ones.
    int32_t m_numParameters;

private:
    void addToList();
    void setFloats(const char* name, int32_t type, const float* values);

    // Full width: the list can hold more materials than 16 bits count.
    int32_t m_listIndex;
};

// Every live material. Owns nothing.
extern core::Array<Material*> g_materials;

} // namespace engine
