/*
 * Keeps materials in a process-wide list and their shader parameters in a fixed array that fills
 * from the front. Both constructors enter the material in g_materials and the destructor takes it
 * out, with m_listIndex recording its place so that removal needs no search. The setters go
 * through findOrAddParameter, so setting a name again changes its existing record.
 */
#include "engine/assets/Material.h"

#include "core/src/Exception"

#include <algorithm>

namespace engine {

Material::Material(const char* name)
    : m_name(name),
      m_flags(Lighting | AmbientOcclusion | CastShadow),
      m_textureAddressMode(static_cast<int32_t>(TextureAddressMode::Wrap)),
      m_texcoordScaleOffset(1, 1, 0, 0),
      m_glossiness(20.0f),
      m_depthBias(0.0f),
      m_numParameters(0),
      m_listIndex(0)
{
    // The blend bits in the flags above are left at zero, which is BlendMode::Opaque.
    addToList();
}

Material::Material(const Material& other)
    : m_name(other.m_name),
      m_diffuseMap(other.m_diffuseMap),
      m_specularMap(other.m_specularMap),
      m_normalMap(other.m_normalMap),
      m_emissiveMap(other.m_emissiveMap),
      m_shader(other.m_shader),
      m_flags(other.m_flags),
      m_textureAddressMode(other.m_textureAddressMode),
      m_texcoordScaleOffset(other.m_texcoordScaleOffset),
      m_glossiness(other.m_glossiness),
      m_depthBias(other.m_depthBias),
      m_numParameters(other.m_numParameters),
      m_listIndex(0)
{
    // Copies unused records too, so a parameter added later starts from the same leftover fields
    // as it would in the source.
    for (int i = 0; i < kMaxParameters; ++i)
        m_parameters[i] = other.m_parameters[i];
    addToList();
}

Material::~Material()
{
    // With A, B, C in the list, destroying A leaves C, B. The moved entry's index must be updated
    // with it, or its own removal would hit the wrong slot. When this material is the last entry,
    // it is moved onto itself and then removed. Because the order changes, a lookup of a
    // duplicated name may find another material afterwards.
    int last = g_materials.size() - 1;
    Material* moved = g_materials[last];
    g_materials[m_listIndex] = moved;
    moved->m_listIndex = m_listIndex;
    g_materials.removeAt(last);
}

void Material::addToList()
{
    // Read before the append, when the size equals the position the new entry will get.
    m_listIndex = g_materials.size();
    g_materials.push_back(this);
}

Material* Material::findMaterialByName(const char* name)
{
    for (Material* material : g_materials) {
        if (material->m_name == name)
            return material;
    }
    return nullptr;
}

Material* Material::getMaterialByName(const char* name)
{
    if (Material* material = findMaterialByName(name))
        return material;
    // The list does not own the new material, so it lives until someone deletes it.
    return new Material(name);
}

ShaderParameter& Material::findOrAddParameter(const char* name)
{
    for (int i = 0; i < m_numParameters; ++i) {
        if (m_parameters[i].name == name)
            return m_parameters[i];
    }
    if (m_numParameters == kMaxParameters)
        throw core::Exception("Too many shader parameters");
    // The array does not move, so the returned reference stays good as long as the material does.
    ShaderParameter& parameter = m_parameters[m_numParameters++];
    parameter.name = name;
    return parameter;
}

void Material::setTexture(const char* name, RenderableTexture* texture)
{
    ShaderParameter& parameter = findOrAddParameter(name);
    parameter.type = ShaderParameter::Texture;
    parameter.texture = texture;
}

void Material::setTextureFilter(const char* name, int filter)
{
    // On a new name this leaves the texture as it was in the record, so the filter can be set
    // before or after the texture.
    ShaderParameter& parameter = findOrAddParameter(name);
    parameter.type = ShaderParameter::Texture;
    parameter.filter = filter;
}

void Material::setTextureAddress(const char* name, int address)
{
    ShaderParameter& parameter = findOrAddParameter(name);
    parameter.type = ShaderParameter::Texture;
    parameter.address = address;
}

void Material::setFloats(const char* name, int32_t type, const float* values)
{
    ShaderParameter& parameter = findOrAddParameter(name);
    parameter.type = type;
    // The type doubles as the number of floats, since Float to Float4 are 1 to 4. It must stay in
    // that range: value has room for four, and components beyond the type keep their old contents.
    std::copy(values, values + type, parameter.value);
}

void Material::setParam(const char* name, float value)
{
    setFloats(name, ShaderParameter::Float, &value);
}

void Material::setParam(const char* name, const core::Vec2& value)
{
    const float values[] = {value.x, value.y};
    setFloats(name, ShaderParameter::Float2, values);
}

void Material::setParam(const char* name, const core::Vec3& value)
{
    const float values[] = {value.x, value.y, value.z};
    setFloats(name, ShaderParameter::Float3, values);
}

void Material::setParam(const char* name, const core::Vec4& value)
{
    const float values[] = {value.x, value.y, value.z, value.w};
    setFloats(name, ShaderParameter::Float4, values);
}

} // namespace engine
