// Draws the program's icon, a stone keep with a lit door on a dusk-blue tile, and writes it as a
// C++ source that embeds the pixels in the executable:
//   icongen OUT.cpp
// Every pixel is the average of 4 x 4 samples, so the edges are smooth at the icon's own size.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

const int kSize = 48;
const int kSamples = 4;

struct Rgba
{
    double r, g, b, a;
};

// Inside a rectangle with rounded corners of radius r.
bool inRoundedBox(double x, double y, double x0, double y0, double x1, double y1, double r)
{
    if (x < x0 || x > x1 || y < y0 || y > y1)
        return false;
    double cx = x < x0 + r ? x0 + r : (x > x1 - r ? x1 - r : x);
    double cy = y < y0 + r ? y0 + r : (y > y1 - r ? y1 - r : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool inBox(double x, double y, double x0, double y0, double x1, double y1)
{
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

// The tower: a body, three merlons on its top and a doorway with a round head.
bool inKeep(double x, double y)
{
    if (inBox(x, y, 13, 17, 35, 41))
        return true;
    for (double left : {12.0, 21.0, 30.0}) {
        if (inBox(x, y, left, 10, left + 6, 17))
            return true;
    }
    return false;
}

bool inDoor(double x, double y)
{
    if (inBox(x, y, 20.5, 31, 27.5, 41))
        return true;
    return (x - 24) * (x - 24) + (y - 31) * (y - 31) <= 3.5 * 3.5;
}

bool inWindow(double x, double y)
{
    return inBox(x, y, 17, 21, 19.5, 25) || inBox(x, y, 28.5, 21, 31, 25);
}

// The colour at one sample point, (0, 0) the top-left corner.
Rgba sample(double x, double y)
{
    if (!inRoundedBox(x, y, 1, 1, 47, 47, 8))
        return {0, 0, 0, 0};
    if (inDoor(x, y) || inWindow(x, y))
        return {1.0, 0.78, 0.30, 1};
    if (inKeep(x, y)) {
        // Courses of stone: every fourth row a little darker.
        double shade = std::fmod(std::floor(y), 4.0) == 0 ? 0.52 : 0.62;
        return {shade, shade, shade * 1.04, 1};
    }
    if (y > 41)
        return {0.18, 0.30, 0.20, 1};
    double t = y / 48.0;
    return {0.10 + 0.18 * t, 0.14 + 0.14 * t, 0.32 + 0.10 * t, 1};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: icongen OUT.cpp\n");
        return 2;
    }
    std::vector<uint8_t> pixels;
    for (int py = 0; py < kSize; ++py) {
        for (int px = 0; px < kSize; ++px) {
            Rgba sum{0, 0, 0, 0};
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    Rgba c = sample(px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples);
                    sum.r += c.r * c.a;
                    sum.g += c.g * c.a;
                    sum.b += c.b * c.a;
                    sum.a += c.a;
                }
            }
            // Straight alpha: the colour is the covered samples' average.
            double a = sum.a / (kSamples * kSamples);
            auto byte = [](double v) { return uint8_t(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255)); };
            pixels.push_back(sum.a > 0 ? byte(sum.r / sum.a) : 0);
            pixels.push_back(sum.a > 0 ? byte(sum.g / sum.a) : 0);
            pixels.push_back(sum.a > 0 ? byte(sum.b / sum.a) : 0);
            pixels.push_back(byte(a));
        }
    }

    FILE* out = fopen(argv[1], "w");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    fprintf(out, "// Written by tools/icongen: the program's icon, %d x %d RGBA.\n", kSize, kSize);
    fprintf(out, "#include \"app/ProgramIcon.h\"\n\n#include \"platform/Window.h\"\n\nnamespace {\n\n");
    fprintf(out, "const uint8_t kPixels[] = {");
    for (size_t i = 0; i < pixels.size(); ++i)
        fprintf(out, "%s%u,", i % 24 == 0 ? "\n    " : "", pixels[i]);
    fprintf(out, "\n};\n\n} // namespace\n\n");
    fprintf(out, "const platform::IconImage& programIcon()\n{\n");
    fprintf(out, "    static const platform::IconImage icon{%d, %d, kPixels};\n    return icon;\n}\n", kSize, kSize);
    if (fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
