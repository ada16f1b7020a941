/*
 * Checks how the Direct3D wrapper loads its library, lists display modes and words its errors. The
 * loader's functions are replaced through the options record, by counting versions of the real
 * calls or by fakes that lead to a FakeWorld. These are plain functions, so they share their
 * counters, the current world and the list of tried names through globals, which a test must set
 * or reset before it constructs the wrapper. Opens are then compared with closes to show that each
 * loaded module is released.
 */
#include "core/src/Exception"
#include "d3d/Direct3D.h"
#include "d3d/Errors.h"
#include "platform/Module.h"
#include "support/d3d/FakeD3D9.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using testing_support::FakeWorld;

// The loader's calls, counted, passed through the options record.
int g_opens = 0;
int g_closes = 0;
// Must point at a living world before createFake runs; the tests that use the fake loader set it
// first.
FakeWorld* g_world = nullptr;
// Only its address is used, as a handle that no real module can have.
char g_fakeHandle;

void* countingOpen(const char* file)
{
    void* handle = platform::openModule(file);
    // Only successful opens count, so a name tried in several places and found in none leaves the
    // counter at 0.
    g_opens += handle != nullptr;
    return handle;
}

int countingClose(void* handle)
{
    ++g_closes;
    // The fake handle never came from the platform, so it is counted but not passed on to
    // closeModule.
    return handle == &g_fakeHandle ? 0 : platform::closeModule(handle);
}

d3d9::Direct3D9* createFake(uint32_t version)
{
    // A wrong version gives null, so a caller asking for another SDK version would fail to
    // initialise.
    return version == d3d9::SdkVersion ? testing_support::makeFakeDirect3D(*g_world) : nullptr;
}

// Accepts whatever name comes first, so the search ends at once and each construction counts one
// open.
void* fakeOpen(const char*)
{
    ++g_opens;
    return &g_fakeHandle;
}

void* fakeSymbol(void*, const char* name)
{
    return std::string(name) == "Direct3DCreate9" ? reinterpret_cast<void*>(&createFake) : nullptr;
}

// The symbol lookup is left at its default, so the fixture libraries are searched for their real
// exports.
d3d::Direct3D::Options countingOptions(const char* library)
{
    d3d::Direct3D::Options options;
    options.library = library;
    options.open = countingOpen;
    options.close = countingClose;
    return options;
}

TEST(Direct3D, EachLoaderFailureHasItsMessageAndLeavesNothingLoaded)
{
    struct Case
    {
        const char* library;
        const char* message;
        int opens;
    };
    // The rows fail one stage later each time: no module, a module without the entry point, and an
    // entry point that yields no interface. The last two have loaded a module by then, so they
    // expect one open and a matching close.
    const Case cases[] = {
        {"libdelvhold_no_such_module.so", "Direct3D DLL not found", 0},
        {D3D_FIXTURE_NO_ENTRY, "Direct3D DLL is invalid", 1},
        {D3D_FIXTURE_NULL_INTERFACE, "Direct3D initialization failed", 1},
    };
    for (const Case& c : cases) {
        g_opens = g_closes = 0;
        // Stays empty if nothing is thrown, which then fails the comparison with the expected
        // text.
        std::string message;
        try {
            d3d::Direct3D d3d(countingOptions(c.library));
        } catch (const d3d::Exception& e) {
            message = e.getMessage();
        }
        EXPECT_EQ(message, c.message) << c.library;
        EXPECT_EQ(g_opens, c.opens) << c.library;
        EXPECT_EQ(g_closes, g_opens) << c.library;
        EXPECT_EQ(d3d::Direct3D::getInstance(), nullptr) << c.library;
    }
}

std::vector<std::string> g_tried;

// Refusing each name makes the loader go through its whole list of candidates, which is what the
// test reads.
void* recordingOpen(const char* file)
{
    g_tried.push_back(file);
    return nullptr;
}

// The sanitizer build's dlopen does not search the executable's run path: a bare name is also
// looked for in the run path's folders (the build's lib, for a test), then beside the executable
// and in its ../lib; a path only where it points.
TEST(Direct3D, ABareModuleNameIsAlsoSoughtThroughTheRunPathBesideTheExecutableAndInItsLib)
{
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(length, 0);
    // readlink writes no terminating zero, so the length it returns has to bound the string.
    std::string folder(exe, size_t(length));
    folder = folder.substr(0, folder.rfind('/') + 1);
    // With the executable at /b/bin/t, folder is /b/bin/ and this is /b/lib/. The run path entry
    // is expected in this resolved form, while the last candidate keeps its literal "../lib/".
    const std::string runPath = std::filesystem::canonical(folder + "../lib").string() + "/";
    const std::string bare = "libabsent_d3d9.so";
    g_tried.clear();
    d3d::Direct3D::Options options;
    options.library = bare.c_str();
    options.open = recordingOpen;
    EXPECT_THROW(d3d::Direct3D d3d(options), d3d::Exception_Direct3DNotFound);
    // The run path may hold more folders, so only the first two and the last two names are fixed.
    // The assertion also keeps the indexing below within the list.
    ASSERT_GE(g_tried.size(), 4u);
    EXPECT_EQ(g_tried[0], bare);
    EXPECT_EQ(g_tried[1], runPath + bare);
    EXPECT_EQ(g_tried[g_tried.size() - 2], folder + bare);
    EXPECT_EQ(g_tried.back(), folder + "../lib/" + bare);
    EXPECT_EQ(d3d::Direct3D::getInstance(), nullptr);

    g_tried.clear();
    // A name with a folder in it is tried exactly once, with no search.
    options.library = "/nonexistent/libabsent_d3d9.so";
    EXPECT_THROW(d3d::Direct3D d3d(options), d3d::Exception_Direct3DNotFound);
    EXPECT_EQ(g_tried, std::vector<std::string>{"/nonexistent/libabsent_d3d9.so"});
    EXPECT_EQ(d3d::Direct3D::getInstance(), nullptr);
}

TEST(Direct3D, CreatesAndDestroysTwiceInOneProcess)
{
    FakeWorld world;
    g_world = &world;
    d3d::Direct3D::Options options;
    options.open = fakeOpen;
    options.symbol = fakeSymbol;
    options.close = countingClose;
    g_opens = g_closes = 0;
    // The inner scope destroys the wrapper before the checks after it. The second round shows that
    // the first left neither an instance nor a live object in the way.
    for (int round = 0; round < 2; ++round) {
        {
            d3d::Direct3D d3d(options);
            EXPECT_EQ(d3d::Direct3D::getInstance(), &d3d);
            EXPECT_NE(d3d.getD3D(), nullptr);
            EXPECT_EQ(world.live, 1);
        }
        EXPECT_EQ(d3d::Direct3D::getInstance(), nullptr);
        EXPECT_EQ(world.live, 0);
    }
    EXPECT_EQ(g_opens, 2);
    EXPECT_EQ(g_closes, 2);
}

std::string resolutions(const core::Array<d3d::DisplaySize>& list)
{
    std::string s;
    for (const d3d::DisplaySize& r : list)
        s += std::to_string(r.width) + "x" + std::to_string(r.height) + " ";
    return s;
}

TEST(Direct3D, ModesAreListedOncePerSizeAndSortedWithWhatWasThere)
{
    FakeWorld world;
    g_world = &world;
    d3d::Direct3D::Options options;
    options.open = fakeOpen;
    options.symbol = fakeSymbol;
    options.close = countingClose;
    d3d::Direct3D d3d(options);

    // Two refresh rates of one size must give a single entry.
    world.modes = {{1024, 768, 60, d3d9::Format::X8R8G8B8}, {1024, 768, 75, d3d9::Format::X8R8G8B8}};
    core::Array<d3d::DisplaySize> list;
    d3d.enumerateResolutions(list);
    EXPECT_EQ(resolutions(list), "1024x768 ");

    world.modes = {{1280, 1024, 60, d3d9::Format::X8R8G8B8}, {1920, 1080, 60, d3d9::Format::X8R8G8B8},
                   {640, 480, 60, d3d9::Format::X8R8G8B8},   {800, 600, 60, d3d9::Format::X8R8G8B8},
                   {1280, 720, 60, d3d9::Format::X8R8G8B8},  {1024, 768, 60, d3d9::Format::X8R8G8B8}};
    // Index 2, counted from zero, is 640x480. Its failure drops that mode alone, and the ones
    // after it are still listed.
    world.failingModes = {2};
    list.clear();
    // Already in the list and also among the modes, so it must appear once. Sorting is by width
    // and then height, which puts 1280x720 before 1280x1024.
    list.push_back(d3d::DisplaySize{1920, 1080});
    d3d.enumerateResolutions(list);
    EXPECT_EQ(resolutions(list), "800x600 1024x768 1280x720 1280x1024 1920x1080 ");
}

TEST(Direct3D, ErrorsNameTheOperationAndTheResult)
{
    struct Case
    {
        d3d9::HResult hr;
        const char* message;
    };
    // The last code has no name in the wrapper, so its text falls back to the number in
    // hexadecimal.
    const Case cases[] = {
        {d3d9::D3DERR_DEVICELOST, "D3DError - CreateTexture failed: D3DERR_DEVICELOST"},
        {d3d9::D3DERR_INVALIDCALL, "D3DError - CreateTexture failed: D3DERR_INVALIDCALL"},
        {d3d9::HResult(0x80001234u), "D3DError - CreateTexture failed: 0x80001234"},
    };
    for (const Case& c : cases) {
        try {
            d3d::check(c.hr, "CreateTexture failed");
            // Without this a check that failed to throw would pass unnoticed, since the comparison
            // sits in the catch block.
            ADD_FAILURE() << "no throw";
        } catch (const d3d::Exception_D3DError& e) {
            EXPECT_STREQ(e.getMessage(), c.message);
        }
    }
    EXPECT_NO_THROW(d3d::check(d3d9::D3D_OK, "CreateTexture failed"));
}

} // namespace
