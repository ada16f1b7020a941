// Material: the global material list, maps and shader, render flags with the blend mode,
// texture addressing, texcoord scale and offset, glossiness, depth bias and shader parameters.
#include "bindings/ClassTables.h"
#include "bindings/EngineGlue.h"

namespace {

using engine::Material;

// Texts read from number arguments allocate, and a finaliser may dispose the material then:
// the bindings with text arguments check argument 1 first (so its error comes first) and fetch
// the material again once the arguments are read.
Material* material(lua_State* L)
{
    return checkObject<Material>(L, 1);
}

int create(lua_State* L)
{
    pushNewObject<Material>(L, new Material(luaL_checkstring(L, 1)));
    return 1;
}

// The argument is a name, not a Material object: the source comes from the engine's lookup and
// goes through the copy constructor into a new object. An unknown name is an error here, whereas
// findMaterialByName hands the lookup's result straight to the push.
int clone(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    Material* source = Material::findMaterialByName(name);
    if (!source)
        luaL_error(L, "material not found '%s'", name);
    pushNewObject<Material>(L, new Material(*source));
    return 1;
}

int findMaterialByName(lua_State* L)
{
    HandleValue<Material>::push(L, Material::findMaterialByName(luaL_checkstring(L, 1)));
    return 1;
}

int getMaterialByName(lua_State* L)
{
    HandleValue<Material>::push(L, Material::getMaterialByName(luaL_checkstring(L, 1)));
    return 1;
}

// The low byte of the flag word; the switches above it stay.
int setBlendMode(lua_State* L)
{
    material(L);
    int32_t mode = checkEnum(kBlendModes, 2, L);
    Material* m = material(L);
    // The flags widen to int for the masking, hence the cast back to 16 bits. With flags 0x0103
    // and mode 2, clearing the low byte leaves 0x0100 and the result is 0x0102. Masking the mode
    // too keeps a larger value from reaching the switches.
    m->m_flags = static_cast<uint16_t>((m->m_flags & ~Material::BlendModeMask) | (mode & Material::BlendModeMask));
    return 0;
}

int getBlendMode(lua_State* L)
{
    // The mask drops the switches before the lookup: flags of 0x0102 are looked up as 2, not as
    // 258, which is no blend mode.
    lua_pushstring(L, enumName(kBlendModes, material(L)->m_flags & Material::BlendModeMask));
    return 1;
}

int setTexcoordScaleOffset(lua_State* L)
{
    material(L);
    float v[4];
    checkVec4OrNumbers(L, v);
    material(L)->m_texcoordScaleOffset = core::Vec4(v[0], v[1], v[2], v[3]);
    return 0;
}

int getTexcoordScaleOffset(lua_State* L)
{
    // Copied out first: the push allocates, so a finaliser may dispose the material while the
    // result is being made.
    core::Vec4 value = material(L)->m_texcoordScaleOffset;
    pushVec4(value, L);
    return 1;
}

// A texture parameter holding the texture, or none for nil. Render buffers are textures too.
int setTexture(lua_State* L)
{
    material(L);
    const char* name = luaL_checkstring(L, 2);
    engine::RenderableTexture* texture = nullptr;
    // An omitted argument is not nil to lua_isnil, so clearing a texture takes an explicit nil; a
    // call with two arguments goes on to the conversion below.
    if (!lua_isnil(L, 3)) {
        // Converted without raising, so that the error can name both script classes. It comes
        // after the name for the same reason as the material: converting a numeric name may run
        // finalisers.
        texture = toObject<engine::RenderableTexture>(L, 3);
        if (!texture)
            luaL_typerror(L, 3, "RenderableTexture or RenderBuffer");
    }
    material(L)->setTexture(name, texture);
    return 0;
}

int setTextureFilter(lua_State* L)
{
    material(L);
    const char* name = luaL_checkstring(L, 2);
    int32_t filter = checkEnum(kTextureFilters, 3, L);
    material(L)->setTextureFilter(name, filter);
    return 0;
}

// Sets the address mode under one texture's name. The setTextureAddressMode entry in the table
// writes the material's own m_textureAddressMode field instead; both take their words from
// kTextureAddressModes.
int setTextureAddress(lua_State* L)
{
    material(L);
    const char* name = luaL_checkstring(L, 2);
    int32_t address = checkEnum(kTextureAddressModes, 3, L);
    material(L)->setTextureAddress(name, address);
    return 0;
}

// A number, or the first 1..4 components of a vec.
int setParam(lua_State* L)
{
    material(L);
    const char* name = luaL_checkstring(L, 2);
    // The exact type is tested because lua_isnumber would also accept a numeric string; here a
    // string falls through to the vec check. With a number, argument 4 is not looked at.
    if (lua_type(L, 3) == LUA_TNUMBER) {
        float value = checkFloat(L, 3);
        material(L)->setParam(name, value);
        return 0;
    }
    float v[4];
    checkVec4(L, v, 3);
    // Required after a vec, as the value alone doesn't say which setParam overload is meant. With
    // (0.5, 0.25, 0, 1) and dimension 2, the engine gets Vec2(0.5, 0.25) and the rest is dropped.
    int32_t dimension = checkInt32(L, 4);
    if (dimension < 1 || dimension > 4)
        luaL_argerror(L, 4, "invalid dimension");
    Material* m = material(L);
    switch (dimension) {
    case 1:
        m->setParam(name, v[0]);
        break;
    case 2:
        m->setParam(name, core::Vec2(v[0], v[1]));
        break;
    case 3:
        m->setParam(name, core::Vec3(v[0], v[1], v[2]));
        break;
    // Dimension 4: the range check above has ruled out everything else.
    default:
        m->setParam(name, core::Vec4(v[0], v[1], v[2], v[3]));
        break;
    }
    return 0;
}

} // namespace

// The switches share m_flags and differ only in the bit given to the template; the blend mode
// fills several bits of the same word, so it has its own functions. The null pair ends the list
// and must stay last.
const luaL_Reg kMaterialFunctions[] = {
    {"create", guarded<create>},
    {"clone", guarded<clone>},
    {"findMaterialByName", guarded<findMaterialByName>},
    {"getMaterialByName", guarded<getMaterialByName>},
    {"setName", guarded<setString<&Material::m_name>>},
    {"getName", guarded<getString<&Material::m_name>>},
    {"setDiffuseMap", guarded<setHandle<&Material::m_diffuseMap>>},
    {"getDiffuseMap", guarded<getHandle<&Material::m_diffuseMap>>},
    {"setSpecularMap", guarded<setHandle<&Material::m_specularMap>>},
    {"getSpecularMap", guarded<getHandle<&Material::m_specularMap>>},
    {"setNormalMap", guarded<setHandle<&Material::m_normalMap>>},
    {"getNormalMap", guarded<getHandle<&Material::m_normalMap>>},
    {"setEmissiveMap", guarded<setHandle<&Material::m_emissiveMap>>},
    {"getEmissiveMap", guarded<getHandle<&Material::m_emissiveMap>>},
    {"setShader", guarded<setHandle<&Material::m_shader>>},
    {"getShader", guarded<getHandle<&Material::m_shader>>},
    {"setDoubleSided", guarded<setFlag<&Material::m_flags, Material::DoubleSided>>},
    {"getDoubleSided", guarded<getFlag<&Material::m_flags, Material::DoubleSided>>},
    {"setLighting", guarded<setFlag<&Material::m_flags, Material::Lighting>>},
    {"getLighting", guarded<getFlag<&Material::m_flags, Material::Lighting>>},
    {"setAmbientOcclusion", guarded<setFlag<&Material::m_flags, Material::AmbientOcclusion>>},
    {"getAmbientOcclusion", guarded<getFlag<&Material::m_flags, Material::AmbientOcclusion>>},
    {"setCastShadow", guarded<setFlag<&Material::m_flags, Material::CastShadow>>},
    {"getCastShadow", guarded<getFlag<&Material::m_flags, Material::CastShadow>>},
    {"setAlphaTest", guarded<setFlag<&Material::m_flags, Material::AlphaTest>>},
    {"getAlphaTest", guarded<getFlag<&Material::m_flags, Material::AlphaTest>>},
    {"setBlendMode", guarded<setBlendMode>},
    {"getBlendMode", guarded<getBlendMode>},
    {"setTextureAddressMode", guarded<setEnum<&Material::m_textureAddressMode, kTextureAddressModes>>},
    {"getTextureAddressMode", guarded<getEnum<&Material::m_textureAddressMode, kTextureAddressModes>>},
    {"setTexcoordScaleOffset", guarded<setTexcoordScaleOffset>},
    {"getTexcoordScaleOffset", guarded<getTexcoordScaleOffset>},
    {"setGlossiness", guarded<setFloat<&Material::m_glossiness>>},
    {"getGlossiness", guarded<getFloat<&Material::m_glossiness>>},
    {"setDepthBias", guarded<setFloat<&Material::m_depthBias>>},
    {"getDepthBias", guarded<getFloat<&Material::m_depthBias>>},
    {"setTexture", guarded<setTexture>},
    {"setTextureFilter", guarded<setTextureFilter>},
    {"setTextureAddress", guarded<setTextureAddress>},
    {"setParam", guarded<setParam>},
    {nullptr, nullptr},
};

// Each name here has a set and a get entry in the table above, as "Glossiness" has setGlossiness
// and getGlossiness. A new name needs both, and a place before the closing nullptr.
const char* kMaterialProperties[] = {
    "Name", "DiffuseMap", "SpecularMap", "NormalMap", "Shader", "DoubleSided", "Lighting",
    "CastShadow", "AlphaTest", "BlendMode", "TextureAddressMode", "Glossiness", "DepthBias", nullptr,
};
