/*
 * Translates Direct3D state values into GL enums without calling GL or keeping state. Most
 * functions share one bounds-checked lookup in a table, culling uses a switch, and the sampler
 * filters combine three values into one GL pair. The entries stand in the order of Direct3D's
 * numbering; the static asserts catch a missing or extra entry but not two that are swapped.
 */
#include "platform/d3d9/StateMapping.h"

#include "platform/d3d9/D3D9.h"

#include <GL/glcorearb.h>

#include <algorithm>

namespace d3d9 {

namespace {

// Direct3D's enumerations start at 1 and run without gaps: a table indexed by value - 1.
template <size_t N>
bool lookUp(const uint32_t (&table)[N], uint32_t value, uint32_t& gl)
{
    // Zero must be refused before the subtraction below, which would wrap it to a huge index. N
    // comes from the table itself, so the bound follows its length.
    if (value < 1 || value > N)
        return false;
    gl = table[value - 1];
    return true;
}

} // namespace

// Value 1 gives GL_ZERO and 5 gives GL_SRC_ALPHA; 0 and anything above 10 is refused.
bool mapBlend(uint32_t blend, uint32_t& gl)
{
    static const uint32_t table[] = {
        GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
        GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
    };
    static_assert(Blend::InvDestColor == sizeof(table) / sizeof(table[0]), "one entry per blend factor");
    return lookUp(table, blend, gl);
}

bool mapCompare(uint32_t cmp, uint32_t& gl)
{
    static const uint32_t table[] = {
        GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS,
    };
    static_assert(Cmp::Always == sizeof(table) / sizeof(table[0]), "one entry per comparison");
    return lookUp(table, cmp, gl);
}

// Value 4 is the saturating increment and gives GL_INCR, while 7 wraps and gives GL_INCR_WRAP.
bool mapStencilOp(uint32_t op, uint32_t& gl)
{
    static const uint32_t table[] = {
        GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP,
    };
    static_assert(StencilOp::Decr == sizeof(table) / sizeof(table[0]), "one entry per stencil op");
    return lookUp(table, op, gl);
}

// For None the face is not written, so a caller may use it only when enable comes back true.
bool mapCull(uint32_t cull, bool& enable, uint32_t& face)
{
    switch (cull) {
    case Cull::None: enable = false; return true;
    case Cull::Cw: enable = true; face = GL_FRONT; return true;
    case Cull::Ccw: enable = true; face = GL_BACK; return true;
    default: return false;
    }
}

bool mapFill(uint32_t fill, uint32_t& polygonMode)
{
    static const uint32_t table[] = {GL_POINT, GL_LINE, GL_FILL};
    static_assert(Fill::Solid == sizeof(table) / sizeof(table[0]), "one entry per fill mode");
    return lookUp(table, fill, polygonMode);
}

// The table ends at Border, so Direct3D's MIRRORONCE, value 5, is refused.
bool mapAddress(uint32_t address, uint32_t& gl)
{
    static const uint32_t table[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER};
    static_assert(TexAddress::Border == sizeof(table) / sizeof(table[0]), "one entry per address mode");
    return lookUp(table, address, gl);
}

bool mapFilters(uint32_t minFilter, uint32_t magFilter, uint32_t mipFilter, uint32_t maxAnisotropy, GLFilter& out)
{
    // NONE means something only as a MIPFILTER; as MIN or MAG filter the reference leaves it
    // undefined, and the layer samples the nearest texel. An ANISOTROPIC MIPFILTER is undefined
    // too, and refused.
    auto linear = [](uint32_t filter, bool& isLinear) {
        if (filter > TexFilter::Anisotropic)
            return false;
        isLinear = filter == TexFilter::Linear || filter == TexFilter::Anisotropic;
        return true;
    };
    bool minLinear = false;
    bool magLinear = false;
    // Everything is checked before out is written. The limit on mipFilter also keeps it within the
    // three columns of the table below.
    if (!linear(minFilter, minLinear) || !linear(magFilter, magLinear) || mipFilter > TexFilter::Linear)
        return false;
    static const uint32_t minTable[2][3] = {
        {GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR},
        {GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR},
    };
    // The row is chosen by whether MINFILTER is linear and the column by MIPFILTER. LINEAR with a
    // POINT mip filter takes row 1, column 1, GL_LINEAR_MIPMAP_NEAREST; a mip filter of NONE takes
    // column 0, which samples no mipmaps.
    out.minFilter = minTable[minLinear][mipFilter];
    out.magFilter = magLinear ? GL_LINEAR : GL_NEAREST;
    // A MAXANISOTROPY of 0 is raised to 1, the lowest value GL accepts.
    out.anisotropy = minFilter == TexFilter::Anisotropic ? float(std::max(1u, maxAnisotropy)) : 1.0f;
    return true;
}

} // namespace d3d9
