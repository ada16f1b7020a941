/*
 * Judges whether a GL frame and a Direct3D 9 frame show the same picture, allowing for small
 * rasterisation differences. depthEdgeMask marks the pixels around surface borders from their view
 * depths, and framesAgree can leave those out while it gathers per-pixel differences and holds
 * them against the tolerance. The mask is indexed like the images, so both must have the same
 * size. A failed comparison writes the pictures out for inspection.
 */
#include "support/render/CrossCompare.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testing_support {

// Takes width * height depths row by row and returns 1 for each pixel to be left out, 0 for the
// others.
std::vector<uint8_t> depthEdgeMask(const std::vector<float>& viewDepth, int width, int height)
{
    // 1 / depth runs linearly across the pixels of a plane: a second difference away from zero
    // is a discontinuity between two surfaces, however close their depths.
    std::vector<float> inverse(viewDepth.size());
    // The floor keeps a zero or negative depth from dividing by zero: it becomes 1 / 1e-6, about a
    // million.
    for (size_t i = 0; i < inverse.size(); ++i)
        inverse[i] = 1.0f / std::max(viewDepth[i], 1e-6f);
    std::vector<uint8_t> edge(size_t(width) * height, 0);
    auto at = [&](int x, int y) { return inverse[size_t(y) * width + x]; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The limit scales with the pixel's own value, so near and far surfaces are judged
            // alike. Depths 2, 2, 2.1 give 0.5, 0.5, 0.476: the second difference is about -0.024
            // against a limit of 0.001, an edge. A sharp crease between two planes can pass the
            // limit too.
            const float w = at(x, y), limit = 0.002f * w;
            // Needs a neighbour on both sides, so the outermost columns are not tested along x,
            // nor the outermost rows along y.
            const bool bendX = x > 0 && x + 1 < width && std::fabs(at(x - 1, y) - 2 * w + at(x + 1, y)) > limit;
            const bool bendY = y > 0 && y + 1 < height && std::fabs(at(x, y - 1) - 2 * w + at(x, y + 1)) > limit;
            edge[size_t(y) * width + x] = bendX || bendY;
        }
    // Within one pixel, diagonals included: a corner moves along both axes.
    std::vector<uint8_t> mask(edge.size(), 0);
    // Reads edge and writes mask: in a single array, freshly marked pixels would spread further. A
    // lone edge pixel away from the border marks 3 x 3 pixels.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int u = x + dx, v = y + dy;
                    if (u >= 0 && v >= 0 && u < width && v < height && edge[size_t(v) * width + u])
                        mask[size_t(y) * width + x] = 1;
                }
    return mask;
}

::testing::AssertionResult framesAgree(const char* name, const core::Image& gl, const core::Image& d3d9,
                                       int channels, const CrossTolerance& tolerance, const std::vector<uint8_t>* mask)
{
    // Two empty images would have equal sizes and nothing to differ in, so a width of 0 fails as
    // well.
    if (gl.getWidth() != d3d9.getWidth() || gl.getHeight() != d3d9.getHeight() || gl.getWidth() == 0)
        return ::testing::AssertionFailure() << name << ": sizes " << gl.getWidth() << "x" << gl.getHeight()
                                             << " and " << d3d9.getWidth() << "x" << d3d9.getHeight();
    int pixels = 0;
    int beyondSmall = 0, beyondLarge = 0, worst = 0;
    double sum = 0;
    const uint8_t* a = gl.getPixels();
    const uint8_t* b = d3d9.getPixels();
    for (int i = 0; i < gl.getWidth() * gl.getHeight(); ++i) {
        if (mask && (*mask)[size_t(i)])
            continue;
        ++pixels;
        int pixelWorst = 0;
        // Pixels are four bytes apart whatever channels is, so it may be 1 to 4; 3 leaves alpha
        // out.
        for (int c = 0; c < channels; ++c) {
            const int d = std::abs(int(a[4 * i + c]) - int(b[4 * i + c]));
            sum += d;
            pixelWorst = std::max(pixelWorst, d);
        }
        worst = std::max(worst, pixelWorst);
        // A pixel counts once, by its worst channel: differences of 1, 0 and 5 with a small limit
        // of 2 add one.
        beyondSmall += pixelWorst > tolerance.small ? 1 : 0;
        beyondLarge += pixelWorst > tolerance.large ? 1 : 0;
    }
    // With every pixel masked this avoids a division by zero: the share becomes 1 and the mean 0.
    pixels = std::max(pixels, 1);
    const double mean = sum / (double(pixels) * channels);
    const double within = 1.0 - double(beyondSmall) / pixels;
    std::printf("cross %s: %.4f of %d pixels within %d, worst %d, mean %.3f\n", name, within, pixels,
                tolerance.small, worst, mean);
    // All three have to hold. Of 14400 pixels, 100 beyond small leave a share of 0.993, but a
    // single pixel beyond large fails the frame.
    if (within >= tolerance.share && beyondLarge == 0 && mean <= tolerance.mean)
        return ::testing::AssertionSuccess();

    const std::string out = std::string(DELVHOLD_GL_ARTIFACTS) + "/cross-" + name;
    // The result is ignored, since the directory usually exists from an earlier failure. Only the
    // last path level is created.
    mkdir(DELVHOLD_GL_ARTIFACTS, 0755);
    gl.save((out + "-gl.png").c_str(), true);
    d3d9.save((out + "-d3d9.png").c_str(), true);
    core::Image diff(gl.getWidth(), gl.getHeight());
    for (int y = 0; y < diff.getHeight(); ++y)
        for (int x = 0; x < diff.getWidth(); ++x) {
            const core::Color p = gl.getPixel(x, y), q = d3d9.getPixel(x, y);
            // Differences are not amplified, so a small one looks almost black. Alpha is fixed at
            // 255 to keep the picture opaque, so differences in alpha do not show.
            diff.setPixel(x, y, core::Color(uint8_t(std::abs(p.r - q.r)), uint8_t(std::abs(p.g - q.g)),
                                            uint8_t(std::abs(p.b - q.b)), 255));
        }
    diff.save((out + "-diff.png").c_str(), true);
    if (mask) {
        core::Image masked(gl.getWidth(), gl.getHeight());
        for (int y = 0; y < masked.getHeight(); ++y)
            for (int x = 0; x < masked.getWidth(); ++x) {
                // White marks the pixels that were left out.
                const uint8_t v = (*mask)[size_t(y) * masked.getWidth() + x] ? 255 : 0;
                masked.setPixel(x, y, core::Color(v, v, v, 255));
            }
        masked.save((out + "-mask.png").c_str(), true);
    }
    return ::testing::AssertionFailure() << name << ": " << within << " of the pixels within " << tolerance.small
                                         << ", " << beyondLarge << " beyond " << tolerance.large << " (worst " << worst
                                         << "), mean " << mean << " (images in " << DELVHOLD_GL_ARTIFACTS << ")";
}

} // namespace testing_support
