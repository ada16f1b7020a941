// Image: creation, loading and saving, pixels, sampling and resampling.
#include "core/src/Color"
#include "host/LuaHelpers.h"
#include "host/LuaValues.h"
#include "host/PlatformClasses.h"

#include <climits>
#include <cstring>

namespace {

// Images of this many bytes or more are refused.
constexpr int64_t kMaxImageBytes = INT_MAX;

// A size of at least 1 x 1 whose pixels fit in the int range, else "invalid size".
void checkSize(lua_State* L, int64_t width, int64_t height)
{
    // By division: the product of two sizes near INT_MAX overflows even 64 bits.
    if (width < 1 || height < 1 || width > INT_MAX || height > INT_MAX || width > kMaxImageBytes / 4 / height)
        luaL_error(L, "invalid size");
}

// The receiver is argument 1, where a colon call such as img:blur() puts it, so the method
// bindings below count their own arguments from 2.
core::Image* image(lua_State* L)
{
    return checkObject<core::Image>(L, 1);
}

// Pushes the four components in order and returns 4, the result count, so a binding can return
// this call directly. Unlike pushVec4 it never calls the global vec, so no Lua code runs. The four
// slots fit in the stack room Lua gives every C function.
int pushRGBA(lua_State* L, const core::Vec4& c)
{
    lua_pushnumber(L, c.x);
    lua_pushnumber(L, c.y);
    lua_pushnumber(L, c.z);
    lua_pushnumber(L, c.w);
    return 4;
}

// The pixel at arguments 2 and 3, or "coordinate out of range".
void checkCoordinate(lua_State* L, const core::Image* img, int& x, int& y)
{
    // toInt64 truncates toward zero, so 3.9 reads as 3, and -0.5 and NaN read as 0 and pass the
    // test for negatives. The range is tested at 64 bits: 4294967296 is refused here, where
    // narrowing first would have wrapped it to 0.
    int64_t px = checkInt64(L, 2);
    int64_t py = checkInt64(L, 3);
    if (px < 0 || py < 0 || px >= img->getWidth() || py >= img->getHeight())
        luaL_error(L, "coordinate out of range");
    x = static_cast<int>(px);
    y = static_cast<int>(py);
}

int imageCreate(lua_State* L)
{
    int64_t width = checkInt64(L, 1);
    int64_t height = checkInt64(L, 2);
    // Must come before the casts below, which rely on both sizes fitting in an int. The limit
    // counts 4 bytes a pixel: for 23170 x 23170 the division gives 23170 and the size passes, for
    // 23171 x 23171 it gives 23169 and the size is refused.
    checkSize(L, width, height);
    pushNewObject<core::Image>(L, new core::Image(static_cast<int>(width), static_cast<int>(height)));
    return 1;
}

// A constructor has no failure result to test, so a load fails by throwing; guarded then turns the
// exception's message into a Lua error.
int imageLoad(lua_State* L)
{
    pushNewObject<core::Image>(L, new core::Image(luaL_checkstring(L, 1), core::kPictureBounds));
    return 1;
}

int imageSave(lua_State* L)
{
    core::Image* img = image(L);
    const char* name = luaL_checkstring(L, 2);
    bool alpha = true;
    // A missing or nil third argument means true. Any other non-boolean is an error, because Lua
    // counts even 0 as true and a script passing 0 would get the opposite of what it meant.
    if (!lua_isnoneornil(L, 3)) {
        luaL_checktype(L, 3, LUA_TBOOLEAN);
        alpha = lua_toboolean(L, 3) != 0;
    }
    img->save(name, alpha);
    return 0;
}

// Rectangles are compared against what is left of each image, so no sum can overflow whatever
// the arguments.
int imageCopy(lua_State* L)
{
    core::Image* src = image(L);
    int64_t sx = checkInt64(L, 2);
    int64_t sy = checkInt64(L, 3);
    int64_t w = checkInt64(L, 4);
    int64_t h = checkInt64(L, 5);
    core::Image* dst = checkObject<core::Image>(L, 6);
    int64_t dx = checkInt64(L, 7);
    int64_t dy = checkInt64(L, 8);
    // An offset equal to the image size is allowed, but leaves room only for an empty rectangle.
    // With a source 100 wide, sx = 90 takes w = 10 and refuses w = 11. The offsets are tested
    // first, so the subtractions never go negative.
    if (sx < 0 || sy < 0 || w < 0 || h < 0 || sx > src->getWidth() || sy > src->getHeight() ||
        w > src->getWidth() - sx || h > src->getHeight() - sy)
        luaL_error(L, "invalid source rectangle");
    // The same w and h are measured against the destination, since the copy does not scale.
    if (dx < 0 || dy < 0 || dx > dst->getWidth() || dy > dst->getHeight() || w > dst->getWidth() - dx ||
        h > dst->getHeight() - dy)
        luaL_error(L, "invalid destination rectangle");
    // The destination is the receiver here, although scripts pass the source first. Every value
    // lies between 0 and an image dimension by now, so the casts lose nothing.
    dst->copy(static_cast<int>(dx), static_cast<int>(dy), *src, static_cast<int>(sx), static_cast<int>(sy),
              static_cast<int>(w), static_cast<int>(h));
    return 0;
}

int imageGetWidth(lua_State* L)
{
    lua_pushnumber(L, image(L)->getWidth());
    return 1;
}

int imageGetHeight(lua_State* L)
{
    lua_pushnumber(L, image(L)->getHeight());
    return 1;
}

int imageClear(lua_State* L)
{
    core::Image* img = image(L);
    // checkColor fills this local and returns a reference to it, so it has to outlive the call
    // that uses the colour.
    core::Color color;
    img->clear(checkColor(L, color, 2));
    return 0;
}

// Clamped to the image by the image itself.
int imageFillRect(lua_State* L)
{
    core::Image* img = image(L);
    // These wrap modulo 2^32 instead of being refused: 4294967301 reads as 5. The pixel bindings
    // differ, as they raise an error for such a coordinate.
    int x = checkInt32(L, 2);
    int y = checkInt32(L, 3);
    int w = checkInt32(L, 4);
    int h = checkInt32(L, 5);
    core::Color color;
    img->fillRect(x, y, w, h, checkColor(L, color, 6));
    return 0;
}

int imageSetPixel(lua_State* L)
{
    core::Image* img = image(L);
    int x = 0;
    int y = 0;
    // Checked before the colour is read, so with both wrong the script hears about the coordinate.
    checkCoordinate(L, img, x, y);
    core::Color color;
    img->setPixel(x, y, checkColor(L, color, 4));
    return 0;
}

int imageGetPixel(lua_State* L)
{
    core::Image* img = image(L);
    int x = 0;
    int y = 0;
    checkCoordinate(L, img, x, y);
    // The result is whatever the global vec returns for the four channels, so this call can run
    // script code.
    pushColor(L, img->getPixel(x, y));
    return 1;
}

int imageGetPixelRGBA(lua_State* L)
{
    core::Image* img = image(L);
    int x = 0;
    int y = 0;
    checkCoordinate(L, img, x, y);
    core::Color c = img->getPixel(x, y);
    // The channels go in unscaled: 255 comes back as 255, not as 1.
    return pushRGBA(L, core::Vec4(c.r, c.g, c.b, c.a));
}

// Shared by the vec and RGBA bindings, so both read their arguments alike. Nothing is
// range-checked here: coordinates reach the image as floats, fractions kept, and one beyond the
// float range, such as 1e300, arrives as an infinity.
core::Vec4 sampleNearest(lua_State* L)
{
    core::Image* img = image(L);
    return img->sampleNearestClamp(checkFloat(L, 2), checkFloat(L, 3));
}

core::Vec4 sampleLinear(lua_State* L)
{
    core::Image* img = image(L);
    return img->sampleLinearClamp(checkFloat(L, 2), checkFloat(L, 3));
}

int imageSampleNearestClamp(lua_State* L)
{
    pushVec4(sampleNearest(L), L);
    return 1;
}

int imageSampleNearestClampRGBA(lua_State* L)
{
    // Four plain numbers spare the script the call to vec that the other form makes for each
    // sample.
    return pushRGBA(L, sampleNearest(L));
}

int imageSampleLinearClamp(lua_State* L)
{
    pushVec4(sampleLinear(L), L);
    return 1;
}

int imageSampleLinearClampRGBA(lua_State* L)
{
    return pushRGBA(L, sampleLinear(L));
}

int imageResample(lua_State* L)
{
    core::Image* img = image(L);
    int64_t width = checkInt64(L, 2);
    int64_t height = checkInt64(L, 3);
    // A refused size raises before the image is touched; an accepted one changes this image in
    // place, and the script gets no new one.
    checkSize(L, width, height);
    img->resample(static_cast<int>(width), static_cast<int>(height));
    return 0;
}

int imageBlur(lua_State* L)
{
    image(L)->blur(0);
    return 0;
}

int imageSetImageData(lua_State* L)
{
    core::Image* img = image(L);
    size_t length = 0;
    const char* bytes = luaL_checklstring(L, 2, &length);
    // Widened before multiplying, so the product is not computed in int. The string must match
    // exactly: a 2 x 2 image takes 16 bytes, and 15 or 17 raise an error.
    uint64_t expected = static_cast<uint64_t>(img->getWidth()) * static_cast<uint64_t>(img->getHeight()) * 4;
    if (static_cast<uint64_t>(length) != expected)
        luaL_error(L, "invalid data size");
    // memcpy must not be given a null pointer even for zero bytes, so an empty string skips it.
    if (length > 0)
        memcpy(img->getPixels(), bytes, length);
    return 0;
}

int imageGetImageData(lua_State* L)
{
    core::Image* img = image(L);
    size_t length = static_cast<size_t>(img->getWidth()) * static_cast<size_t>(img->getHeight()) * 4;
    // An image without pixel memory gives an empty string instead of a read through null.
    if (!img->getPixels())
        length = 0;
    // Lua makes its own copy, so later drawing does not alter the string. It has the length
    // setImageData demands of an image of the same size.
    lua_pushlstring(L, reinterpret_cast<const char*>(img->getPixels()), length);
    return 1;
}

} // namespace

// Each entry goes through guarded, and a new one must too, or a C++ exception would leave the
// binding without becoming a Lua error. The null row marks the end of the list.
const luaL_Reg kImageFunctions[] = {
    {"create", guarded<imageCreate>},
    {"load", guarded<imageLoad>},
    {"save", guarded<imageSave>},
    {"copy", guarded<imageCopy>},
    {"getWidth", guarded<imageGetWidth>},
    {"getHeight", guarded<imageGetHeight>},
    {"clear", guarded<imageClear>},
    {"fillRect", guarded<imageFillRect>},
    {"setPixel", guarded<imageSetPixel>},
    {"getPixel", guarded<imageGetPixel>},
    {"getPixelRGBA", guarded<imageGetPixelRGBA>},
    {"sampleNearestClamp", guarded<imageSampleNearestClamp>},
    {"sampleNearestClampRGBA", guarded<imageSampleNearestClampRGBA>},
    {"sampleLinearClamp", guarded<imageSampleLinearClamp>},
    {"sampleLinearClampRGBA", guarded<imageSampleLinearClampRGBA>},
    {"resample", guarded<imageResample>},
    {"blur", guarded<imageBlur>},
    {"setImageData", guarded<imageSetImageData>},
    {"getImageData", guarded<imageGetImageData>},
    {nullptr, nullptr},
};
