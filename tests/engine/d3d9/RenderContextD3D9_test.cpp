// The render context on the layer's strict headless device: quads through the stream, constants
// by name and their limits, the transposed matrix upload, the blit after a resize and the
// screenshot's bounds.
#include "core/src/FileSystem"
#include "core/src/Image"
#include "d3d/Device.h"
#include "d3d/ShaderConstantTable.h"
#include "d3d/Shaders.h"
#include "engine/d3d9/RenderableTextureD3D9.h"
#include "engine/scene/Skeleton.h"
#include "support/TempDir.h"
#include "support/d3d9renderer/RendererD3D9Test.h"

#include <cstring>
#include <string>

namespace {

using testing_support::RendererD3D9Test;

// The position goes to clip space as it stands, so the rectangles of writeQuad and writePixelQuad
// decide which pixels are covered and no matrix takes part.
const char* const kPassThroughVS =
    "float4 main(float2 position : POSITION) : POSITION\n"
    "{\n"
    "    return float4(position, 0.0, 1.0);\n"
    "}\n";

// With the matrix on the left, mul takes the position as a column, so a translation moves it only
// from the matrix's last column.
const char* const kTransformVS =
    "float4x4 g_transform;\n"
    "float4 main(float2 position : POSITION) : POSITION\n"
    "{\n"
    "    return mul(g_transform, float4(position, 0.0, 1.0));\n"
    "}\n";

// The colour is the shader's one constant and fills one float4 register; the register counts of 0
// and 1 in the upload test rest on that.
const char* const kColourPS =
    "float4 g_color;\n"
    "float4 main() : COLOR0\n"
    "{\n"
    "    return g_color;\n"
    "}\n";

// A constant array with a neighbour whose registers must survive writes to the array.
const char* const kArrayPS =
    "float4 g_array[3];\n"
    "float4 g_neighbour;\n"
    "float4 main() : COLOR0\n"
    "{\n"
    "    return g_array[0] + g_array[1] + g_array[2] + g_neighbour;\n"
    "}\n";

// The palette takes three registers a bone, so 192 registers hold 64 bones. Both constants are
// used in the result because the compiler drops unused ones from the constant table; the factor
// 1e-6 keeps their effect on the position tiny. Only the tables are examined with this shader:
// nothing is drawn, and the fixture's declaration has no BLENDINDICES.
const char* const kSkinningVS =
    "float4 g_skinningMatrices[192];\n"
    "float4 g_neighbour;\n"
    "float4 main(float2 position : POSITION, float4 bones : BLENDINDICES) : POSITION\n"
    "{\n"
    "    float4 row = g_skinningMatrices[(int)bones.x] + g_neighbour;\n"
    "    return float4(position + row.xy * 1e-6, 0.0, 1.0);\n"
    "}\n";

const core::Color kRed(255, 0, 0, 255);

// Draws small quads through the context's vertex stream and reads the pixels back. A drawing test
// runs in a fixed order: beginRender, useShaders, setConstant, commitConstants, allocVertices,
// fill the returned memory, drawVertices, readBackBuffer, endRender. Constants come after
// useShaders because a name is looked up in the tables of the bound shaders, and before
// commitConstants because that call sends them to the device.
class RenderContextD3D9Test : public RendererD3D9Test
{
protected:
    void SetUp() override
    {
        RendererD3D9Test::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the declaration would be created with no working device behind it.
        if (HasFatalFailure())
            return;
        m_declaration.reset(new d3d::VertexDeclaration());
        // One FLOAT2 makes a vertex of 8 bytes and a quad of 4 * 8 = 32; the sizes passed to
        // allocVertices are built from these numbers.
        m_declaration->addElement(0, d3d::VertexElementType::Float2, d3d::VertexElementUsage::Position);
        m_declaration->create();
    }
    void TearDown() override
    {
        // Released here by hand: left to the fixture's destructor, these objects would go only
        // after the base TearDown had run.
        m_declaration.reset();
        m_vertexShader.reset();
        m_pixelShader.reset();
        RendererD3D9Test::TearDown();
    }

    // Binds shaders compiled from the sources and the FLOAT2 position declaration.
    void useShaders(const char* vertexSource, const char* pixelSource)
    {
        m_vertexShader.reset(new d3d::VertexShader(vertexSource, "main", nullptr, 0));
        m_pixelShader.reset(new d3d::PixelShader(pixelSource, "main", nullptr, 0));
        context()->setVertexShader(m_vertexShader.get());
        context()->setPixelShader(m_pixelShader.get());
        context()->setVertexDeclaration(m_declaration.get());
    }
    // One quad in clip space, corners in the quad index buffer's order (a clockwise fan).
    static void writeQuad(float* out, float left, float top, float right, float bottom)
    {
        // Eight floats a quad, so a caller filling several steps its pointer by 8. The corners
        // (-1, 1, 1, -1) cover the whole target.
        const float v[8] = {left, top, right, top, right, bottom, left, bottom};
        std::memcpy(out, v, sizeof(v));
    }
    // Clip-space rectangle of the pixel rectangle [x0, x1) x [y0, y1).
    static void writePixelQuad(float* out, int x0, int y0, int x1, int y1)
    {
        // Clip x runs from -1 to 1 over the width, and clip y points up while rows count down,
        // hence the opposite signs: x0 = 0 gives -1, x0 = kWidth / 2 gives 0, y0 = 0 gives 1 and
        // y1 = kHeight gives -1. The tests probe well inside or outside the edges, so Direct3D 9's
        // half-pixel offset does not matter.
        writeQuad(out, 2.0f * float(x0) / kWidth - 1.0f, 1.0f - 2.0f * float(y0) / kHeight,
                  2.0f * float(x1) / kWidth - 1.0f, 1.0f - 2.0f * float(y1) / kHeight);
    }
    bool isRed(const core::Image& image, int x, int y)
    {
        const core::Color c = image.getPixel(x, y);
        // Alpha is not looked at; a test that cares about it checks it separately.
        return c.r > 250 && c.g < 5 && c.b < 5;
    }

    core::ScopedPtr<d3d::VertexDeclaration> m_declaration;
    core::ScopedPtr<d3d::VertexShader> m_vertexShader;
    core::ScopedPtr<d3d::PixelShader> m_pixelShader;
};

TEST_F(RenderContextD3D9Test, ThreeQuadsAreTwelveVerticesInOneIndexedDraw)
{
    renderer->beginRender();
    useShaders(kPassThroughVS, kColourPS);
    context()->setConstant("g_color", core::Vec4(1, 0, 0, 1));
    context()->commitConstants();
    // Three quads of four 8-byte vertices, 96 bytes in one allocation.
    float* vertices = static_cast<float*>(context()->allocVertices(3 * 4 * 8));
    ASSERT_NE(nullptr, vertices);
    writePixelQuad(vertices, 0, 0, 10, 10);
    writePixelQuad(vertices + 8, 20, 0, 30, 10);
    writePixelQuad(vertices + 16, 40, 0, 50, 10);
    // Counting starts after the setup, so the counter shows what drawVertices alone issues.
    control()->resetCounters();
    context()->drawVertices(engine::RenderContextD3D9::kQuadList, 3);
    EXPECT_EQ(1u, control()->counter(d3d9::Counter::Draws));
    const core::Image image = readBackBuffer();
    renderer->endRender();
    for (int x : {5, 25, 45})
        EXPECT_TRUE(isRed(image, x, 5)) << x;
    // The gaps between the quads and the space after the last stay clear; a wrong stride or wrong
    // indices would join neighbouring quads across them.
    for (int x : {15, 35, 55})
        EXPECT_FALSE(isRed(image, x, 5)) << x;
    EXPECT_FALSE(isRed(image, 5, 15));
}

// An unchanged constant block reaches no device call and no upload; a changed one does, and a
// shader whose registers another shader wrote since its last commit sends its whole file again.
TEST_F(RenderContextD3D9Test, OnlyChangedConstantsAreUploadedAndAnotherShadersWritesAreUndone)
{
    renderer->beginRender();
    useShaders(kPassThroughVS, kColourPS);
    // Compiled from the same source, so its g_color sits in the same register as the first
    // shader's and the two overwrite each other on the device.
    d3d::PixelShader other(kColourPS, "main", nullptr, 0);
    d3d::PixelShader* first = m_pixelShader.get();
    struct Step
    {
        const char* what;
        d3d::PixelShader* shader;
        core::Color colour; // alpha 0: the shader's colour stays as it was
        // Constant registers expected to reach the device between the counter reset and the end of
        // the draw.
        uint64_t registers;
        core::Color drawn;
    };
    const core::Color kGreen(0, 255, 0, 255), kBlue(0, 0, 255, 255), kKeep(0, 0, 0, 0);
    // The fifth step is the hard one. The first shader's own copy is still green and has not
    // changed, but the device register holds the other shader's blue. A check of the shader's copy
    // alone would send nothing and draw blue; one register has to go up again to draw green. The
    // sixth step shows that this happens once and not at each commit.
    const Step steps[] = {
        {"first commit", first, kRed, 1, kRed},
        {"unchanged", first, kKeep, 0, kRed},
        {"changed", first, kGreen, 1, kGreen},
        {"another shader on the same register", &other, kBlue, 1, kBlue},
        {"back to the first: its register again", first, kKeep, 1, kGreen},
        {"and unchanged after that", first, kKeep, 0, kGreen},
    };
    for (const Step& step : steps) {
        context()->setPixelShader(step.shader);
        if (step.colour.a)
            context()->setConstant("g_color", core::Vec4(step.colour.r / 255.0f, step.colour.g / 255.0f,
                                                         step.colour.b / 255.0f, 1.0f));
        // Reset after setConstant and read after the draw, so an upload made by drawVertices would
        // be counted as well. The pass-through vertex shader has no constants to add to the
        // number.
        control()->resetCounters();
        context()->commitConstants();
        float* vertices = static_cast<float*>(context()->allocVertices(4 * 8));
        ASSERT_NE(nullptr, vertices);
        writeQuad(vertices, -1, 1, 1, -1);
        context()->drawVertices(engine::RenderContextD3D9::kQuadList, 1);
        EXPECT_EQ(step.registers, control()->counter(d3d9::Counter::ConstantRegisters)) << step.what;
        const core::Color c = readBackBuffer().getPixel(kWidth / 2, kHeight / 2);
        EXPECT_EQ(step.drawn.r, c.r) << step.what;
        EXPECT_EQ(step.drawn.g, c.g) << step.what;
        EXPECT_EQ(step.drawn.b, c.b) << step.what;
    }
    // The second shader is a local that dies at the end of this test, so the context must not keep
    // it bound.
    context()->setPixelShader(nullptr);
    renderer->endRender();
}

// The count asks for 0x30000 = 196,608 quads, 6,291,456 bytes of positions, while only the 32
// bytes of one quad were allocated.
TEST_F(RenderContextD3D9Test, AQuadCountBeyondTheLockedBytesStaysInsideTheBuffer)
{
    renderer->beginRender();
    useShaders(kPassThroughVS, kColourPS);
    context()->setConstant("g_color", core::Vec4(1, 0, 0, 1));
    context()->commitConstants();
    float* vertices = static_cast<float*>(context()->allocVertices(4 * 8));
    ASSERT_NE(nullptr, vertices);
    writePixelQuad(vertices, 0, 0, 10, 10);
    control()->resetCounters();
    // Far more quads than the stream holds: drawn up to the buffer's end, never past it.
    context()->drawVertices(engine::RenderContextD3D9::kQuadList, 0x30000);
    // Only a lower bound, because the number of draws depends on how much of the stream is left
    // and how it is split into batches.
    EXPECT_GE(control()->counter(d3d9::Counter::Draws), 1u);
    const core::Image image = readBackBuffer();
    renderer->endRender();
    EXPECT_TRUE(isRed(image, 5, 5));
}

TEST_F(RenderContextD3D9Test, MaterialParametersReachOnlyNamesTheShadersDeclare)
{
    renderer->beginRender();
    useShaders(kPassThroughVS, kColourPS);
    engine::Material material("parameters");
    material.setParam("g_color", core::Vec4(1, 0, 0, 1));
    // One vector and one scalar that neither shader declares: both must be passed over without an
    // error and without adding an entry to the table.
    material.setParam("g_nobody", core::Vec4(0, 1, 1, 1));
    material.setParam("g_nobodyEither", 0.5f);
    d3d::ShaderConstantTable* table = m_pixelShader->getConstantTable();
    std::vector<float> before;
    for (int i = 0; i < table->getConstantCount(); ++i) {
        const d3d::ShaderConstant& c = table->getConstant(i);
        if (c.data)
            before.insert(before.end(), c.data, c.data + 4 * c.registerCount);
    }
    context()->setMaterialParameters(&material);
    ASSERT_NE(nullptr, table->find("g_color"));
    EXPECT_EQ(nullptr, table->find("g_nobody"));
    // This is the table's copy in memory, so the value is checked before commitConstants; the red
    // pixel at the end shows that it reached the device too.
    const float* colour = table->find("g_color")->data;
    EXPECT_EQ(1.0f, colour[0]);
    EXPECT_EQ(0.0f, colour[1]);
    context()->commitConstants();
    float* vertices = static_cast<float*>(context()->allocVertices(4 * 8));
    ASSERT_NE(nullptr, vertices);
    writeQuad(vertices, -1, 1, 1, -1);
    context()->drawVertices(engine::RenderContextD3D9::kQuadList, 1);
    const core::Image image = readBackBuffer();
    renderer->endRender();
    EXPECT_TRUE(isRed(image, kWidth / 2, kHeight / 2));
}

TEST_F(RenderContextD3D9Test, ArraysAndPalettesStopAtTheirConstantsRegisters)
{
    renderer->beginRender();
    useShaders(kSkinningVS, kArrayPS);
    d3d::ShaderConstantTable* pixel = m_pixelShader->getConstantTable();
    d3d::ShaderConstantTable* vertex = m_vertexShader->getConstantTable();
    ASSERT_NE(nullptr, pixel->find("g_array"));
    ASSERT_NE(nullptr, pixel->find("g_neighbour"));
    ASSERT_NE(nullptr, vertex->getStandard(d3d::kSkinningMatrices));
    ASSERT_NE(nullptr, vertex->find("g_neighbour"));
    // These two sizes are the limits that the writes below go beyond.
    EXPECT_EQ(3, pixel->find("g_array")->registerCount);
    EXPECT_EQ(192, vertex->getStandard(d3d::kSkinningMatrices)->registerCount);

    // Four different components, so a write that spills over or arrives shifted shows in at least
    // one of them. Both shaders declare g_neighbour, and the one call has to fill both tables.
    const core::Vec4 sentinel(0.25f, 0.5f, 0.75f, 1.0f);
    context()->setConstant("g_neighbour", sentinel);
    std::vector<core::Vec4> eight(8, core::Vec4(9, 9, 9, 9));
    context()->setConstantArray("g_array", eight.data(), 8);
    // Float 4 * 2 + 3 = 11 is the last of the array's three registers: the part that fits is
    // written to its end, and elements 3 to 7 are dropped.
    EXPECT_EQ(9.0f, pixel->find("g_array")->data[4 * 2 + 3]);

    // 100 bones want 300 registers; the palette holds 192.
    engine::Skeleton* skeleton = new engine::Skeleton();
    for (int i = 0; i < 100; ++i)
        skeleton->addBone(nullptr, core::Mat4x3());
    engine::MeshEntity* entity = addQuad(core::Vec3(0, 0, 5), 1);
    entity->setSkeleton(skeleton);
    context()->setSkinningMatrices(entity);
    // The identity's first row of bone 63, the last that fits.
    const float* palette = vertex->getStandard(d3d::kSkinningMatrices)->data;
    // Bone 63 takes registers 189 to 191, the palette's last three, and its first float is number
    // 4 * 189 = 756.
    EXPECT_EQ(1.0f, palette[4 * (3 * 63)]);

    for (d3d::ShaderConstantTable* table : {pixel, vertex}) {
        const float* neighbour = table->find("g_neighbour")->data;
        EXPECT_EQ(sentinel.x, neighbour[0]);
        EXPECT_EQ(sentinel.y, neighbour[1]);
        EXPECT_EQ(sentinel.z, neighbour[2]);
        EXPECT_EQ(sentinel.w, neighbour[3]);
    }
    renderer->endRender();
}

TEST_F(RenderContextD3D9Test, MatricesGoUpTransposedSoTranslationsMove)
{
    renderer->beginRender();
    useShaders(kTransformVS, kColourPS);
    context()->setConstant("g_color", core::Vec4(1, 0, 0, 1));
    // Row-vector convention: the translation sits in row 3; x moves by half the width.
    core::Mat4 move;
    // Clip x spans 2 units, so 0.5 is a quarter of the width and the probe moves from x = 5 to 5 +
    // kWidth / 4. Without the transpose the 0.5 would land in the row that makes w, and the quad
    // would be distorted about the centre instead of moved.
    move(3, 0) = 0.5f;
    context()->setMatrix("g_transform", move);
    context()->commitConstants();
    float* vertices = static_cast<float*>(context()->allocVertices(4 * 8));
    ASSERT_NE(nullptr, vertices);
    writePixelQuad(vertices, 0, 40, 10, 50);
    context()->drawVertices(engine::RenderContextD3D9::kQuadList, 1);
    const core::Image image = readBackBuffer();
    renderer->endRender();
    EXPECT_FALSE(isRed(image, 5, 45));
    EXPECT_TRUE(isRed(image, 5 + kWidth / 4, 45));
}

TEST_F(RenderContextD3D9Test, TheBlitAfterAResizeCoversTheNewSize)
{
    renderer->resizeRenderBuffers(320, 180);
    // The viewport is set apart from the buffers; both need the new size for the blit to cover all
    // of it.
    renderer->setViewport(0, 0, 320, 180);
    engine::RenderableTexture* red = newTexture([] {
        core::Image image(320, 180);
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x)
                image.setPixel(x, y, kRed);
        return image;
    }());
    renderer->beginRender();
    context()->drawTexture(static_cast<engine::RenderableTextureD3D9*>(red)->getTexture(),
                           engine::TextureFilter::Nearest);
    const core::Image image = readBackBuffer();
    renderer->endRender();
    ASSERT_EQ(320, image.getWidth());
    for (int y = 0; y < 180; y += 7)
        for (int x = 0; x < 320; x += 7)
            ASSERT_TRUE(isRed(image, x, y)) << x << ", " << y;
    // Steps of 7 end at column 315 and row 175, so the last corner is probed on its own.
    EXPECT_TRUE(isRed(image, 319, 179));
}

// The screenshot is what the screen showed: opaque, whatever alpha the frame cleared to.
TEST_F(RenderContextD3D9Test, AScreenshotIsOpaqueWhereTheFrameClearedTransparent)
{
    // Red with alpha 0. The frame draws nothing, so this clear is all the screenshot can hold.
    renderer->m_clearColor = core::Color(255, 0, 0, 0);
    renderer->beginRender();
    renderer->endRender();
    testing_support::TempDir dir;
    renderer->saveScreenShot(dir.file("shot.png").c_str());
    const core::Image shot(dir.file("shot.png").c_str());
    ASSERT_EQ(kWidth, shot.getWidth());
    for (const auto& p : {std::make_pair(0, 0), std::make_pair(kWidth - 1, kHeight - 1)}) {
        EXPECT_TRUE(isRed(shot, p.first, p.second)) << p.first << ", " << p.second;
        EXPECT_EQ(255, shot.getPixel(p.first, p.second).a) << p.first << ", " << p.second;
    }
}

TEST_F(RenderContextD3D9Test, AScreenshotLargerThanTheFrontImageIsBlackBeyondIt)
{
    // After a resize the viewport outgrows the device's own front image of the creation size.
    renderer->resizeRenderBuffers(2 * kWidth, 2 * kHeight);
    renderer->setViewport(0, 0, 2 * kWidth, 2 * kHeight);
    renderer->m_clearColor = kRed;
    renderer->beginRender();
    renderer->endRender();
    testing_support::TempDir dir;
    // The # in the name becomes a number, 1 in this fresh folder, which is why shot1.png is read
    // back.
    renderer->saveScreenShot(dir.file("shot#.png").c_str());
    const core::Image shot(dir.file("shot1.png").c_str());
    ASSERT_EQ(2 * kWidth, shot.getWidth());
    ASSERT_EQ(2 * kHeight, shot.getHeight());
    EXPECT_TRUE(isRed(shot, 0, 0));
    EXPECT_TRUE(isRed(shot, kWidth - 1, kHeight - 1));
    // The first column right of the front image, the first row below it and the far corner, so
    // that a border off by one pixel shows.
    for (const auto& p : {std::make_pair(kWidth, 0), std::make_pair(0, kHeight), std::make_pair(2 * kWidth - 1, 2 * kHeight - 1)}) {
        const core::Color c = shot.getPixel(p.first, p.second);
        EXPECT_EQ(0, c.r + c.g + c.b) << p.first << ", " << p.second;
    }
}

} // namespace
