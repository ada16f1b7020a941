/*
 * Builds 2D matrices for row vectors, with the translation in row 3.
 */
#include "engine/render/ScreenMath.h"

namespace engine {

core::Mat4 rectTransform(float x, float y, float width, float height, float vw, float vh)
{
    core::Mat4 t;
    t(0, 0) = width / vw;
    t(1, 1) = height / vh;
    // With x = 0 and width = vw / 2 the scale is 0.5 and the shift -0.5, so the quad's -1..1 lands
    // on -1..0.
    t(3, 0) = 2 * x / vw + width / vw - 1;
    t(3, 1) = 1 - height / vh - 2 * y / vh;
    return t;
}

core::Mat4 immediatePixelMatrix(float width, float height, float tx, float ty)
{
    core::Mat4 pixels;
    pixels(0, 0) = 2.0f / width;
    pixels(1, 1) = -2.0f / height;
    pixels(3, 0) = tx;
    pixels(3, 1) = ty;
    return pixels;
}

} // namespace engine
