// The fixture of one back end's own video player cases: the case's files mounted while it runs,
// and a player on the renderer's context with a clock stepped by hand.
#pragma once

#include "core/src/FileSystem"
#include "support/DebugCapture.h"
#include "support/MemoryFileSystem.h"
#include "support/render/VideoChecks.h"

#include <memory>
#include <string>

namespace testing_support {

template <typename RendererTest, typename Player>
class VideoPlayerTest : public RendererTest
{
protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        core::FileSystem::mount(&files, 0);
    }

    void TearDown() override
    {
        player.reset();
        core::FileSystem::unmount(&files);
        RendererTest::TearDown();
    }

    // A new player on context; the player owns the clock.
    template <typename Context>
    Player& startPlayer(Context* context)
    {
        clock = new SteppedClock;
        DebugCapture quiet;
        player.reset(new Player(context, clock));
        return *player;
    }

    void put(const std::string& name, const std::string& bytes) { files.add(name, bytes); }

    MemoryFileSystem files;
    std::unique_ptr<Player> player;
    SteppedClock* clock = nullptr;
};

} // namespace testing_support
