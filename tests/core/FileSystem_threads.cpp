// Loose files that another process makes while this one looks them up or writes them.
#include "core/src/DerivedFile"
#include "core/src/FileSystem"
#include "core/src/Platform"

#include "support/DebugCapture.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// Writers that each find their derived file's folder missing at once: whichever makes it, the
// others write into it.
TEST(FileSystemThreads, WritersThatMakeOneFolderAtOnceAllWrite)
{
    testing_support::StateGuard guard;
    testing_support::TempDir dir;
    core::setCurrentDirectory(dir.path().c_str());

    const int kRounds = 200;
    const int kWriters = 4;
    core::Array<uint8_t> bytes;
    bytes.push_back(uint8_t('x'));
    std::atomic<int> waiting{0};
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                // Every writer of a round starts together.
                ++waiting;
                while (waiting.load() < (round + 1) * kWriters)
                    std::this_thread::yield();
                const std::string name = "made/r" + std::to_string(round) + "/deep/f" + std::to_string(w) + ".bin";
                written += core::writeDerivedFile(name.c_str(), bytes);
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(kRounds * kWriters, written.load());
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/made/r0/deep/f0.bin"));
}

} // namespace
