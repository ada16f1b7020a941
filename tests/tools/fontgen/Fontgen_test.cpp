// Runs the built fontgen against the installed misc-fixed fonts and checks the strips the
// engine carries.
#include "engine/assets/BuiltinFontData.h"

#include "support/ProcessRunner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Two of the cases start the built generator as a child process and judge it by its exit code and
// captured streams, while the third inspects the glyph strips linked into the test and starts
// nothing. The process cases share one helper, which captures output under a temporary folder that
// each case makes for itself. Only the comparison with the source needs the fonts in this folder,
// and it is skipped when either is missing.
const char* const kFontDir = "/usr/share/fonts/X11/misc";

// A path that cannot be opened yields an empty string, so the comparison then fails as a mismatch.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

testing_support::ProcessResult fontgen(const testing_support::TempDir& dir, const std::vector<std::string>& args)
{
    testing_support::ProcessOptions options;
    options.args = args;
    options.environment = testing_support::sanitizerEnvironment();
    options.outputPrefix = dir.file("fontgen");
    return testing_support::runProcess(FONTGEN_PATH, options);
}

} // namespace

TEST(Fontgen, ReproducesTheCheckedInStrips)
{
    if (!std::filesystem::exists(std::string(kFontDir) + "/8x13.pcf.gz") ||
        !std::filesystem::exists(std::string(kFontDir) + "/7x13.pcf.gz"))
        GTEST_SKIP() << "the misc-fixed fonts of xfonts-base are not installed";
    testing_support::TempDir dir;
    // With no argument fontgen uses its own default folder, which has to stay the same path as
    // kFontDir for the skip above to look at the right files.
    testing_support::ProcessResult result = fontgen(dir, {});
    ASSERT_EQ(0, result.exitCode) << result.err;
    // A plain comparison keeps a mismatch from printing both texts in full.
    EXPECT_TRUE(result.out == readFile(BUILTIN_FONT_DATA_PATH))
        << "engine/assets/BuiltinFontData.cpp differs from the generator's output";
}

TEST(Fontgen, FailsClearlyWithoutTheFonts)
{
    testing_support::TempDir dir;
    testing_support::ProcessResult result = fontgen(dir, {dir.path()});
    EXPECT_EQ(1, result.exitCode);
    EXPECT_NE(std::string::npos, result.err.find("fontgen: cannot open font " + dir.path() + "/8x13.pcf.gz"))
        << result.err;
    // Two arguments are refused before a font is opened, with a status distinct from the 1 of a
    // missing font.
    EXPECT_EQ(2, fontgen(dir, {"a", "b"}).exitCode);
}

TEST(Fontgen, EveryGlyphOfTheSetHasASetPixel)
{
    for (int i = 0; i < engine::kFontCharacterSetLength; ++i) {
        bool set0 = false;
        for (int y = 0; y < engine::kBuiltinFont0Height; ++y) {
            for (int x = 0; x < engine::kBuiltinFont0GlyphWidth; ++x) {
                // Rows run across the whole strip without padding, so glyph i starts i cells into
                // each row. With 8-pixel cells, i = 2, x = 3, y = 0 is bit 19: bit 3 of byte 2,
                // counted from the least significant.
                int bit = y * engine::kBuiltinFont0Width + i * engine::kBuiltinFont0GlyphWidth + x;
                set0 |= (engine::g_builtinFont0[bit >> 3] >> (bit & 7)) & 1;
            }
        }
        bool set1 = false;
        for (int y = 0; y < engine::kBuiltinFont1Height; ++y) {
            for (int x = 0; x < engine::kBuiltinFont1GlyphWidth; ++x)
                set1 |= engine::g_builtinFont1[y * engine::kBuiltinFont1Width + i * engine::kBuiltinFont1GlyphWidth + x] != 0;
        }
        EXPECT_TRUE(set0) << "font 0, character " << i;
        EXPECT_TRUE(set1) << "font 1, character " << i;
    }
    // The blank rows above and below the 13 rows of font 0.
    for (int x = 0; x < engine::kBuiltinFont0Width; ++x) {
        for (int y : {0, engine::kBuiltinFont0Height - 1}) {
            int bit = y * engine::kBuiltinFont0Width + x;
            ASSERT_FALSE((engine::g_builtinFont0[bit >> 3] >> (bit & 7)) & 1) << x << "," << y;
        }
    }
}
