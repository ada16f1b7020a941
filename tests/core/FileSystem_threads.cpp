// Loose files that another process makes while this one looks them up.
#include "core/src/FileSystem"
#include "core/src/Platform"

#include "support/DebugCapture.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Each round's file is made by a second thread at about the moment of its look-up: before it,
// after it, or between the exact look and the letter-case search. Found or not, a file under its
// own name is never reported as a letter-case mismatch.
TEST(FileSystemThreads, AFileMadeDuringItsLookUpIsNoLetterCaseMismatch)
{
    testing_support::StateGuard guard;
    testing_support::TempDir dir;
    core::setCurrentDirectory(dir.path().c_str());
    dir.makeDir("made");
    testing_support::DebugCapture capture;

    const int kRounds = 3000;
    std::atomic<int> round{-1};
    std::atomic<bool> done{false};
    std::thread maker([&] {
        for (int made = -1; !done;) {
            const int next = round.load();
            if (next == made)
                continue;
            const int fd = ::open(("made/f" + std::to_string(next)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
            made = next;
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        const std::string name = "made/f" + std::to_string(i);
        round = i;
        core::FileSystem::fileExists(name.c_str());
    }
    done = true;
    maker.join();
    EXPECT_EQ(0, capture.count("letter case differs")) << capture.text();
}

} // namespace
