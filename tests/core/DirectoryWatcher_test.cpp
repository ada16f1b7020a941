/*
 * Changes real files below a temporary folder and compares the names that DirectoryWatcher hands
 * out through getChangedFile. The watcher reads on a worker thread, so the polling helpers collect
 * names until an expected one arrives or a deadline passes. Where the exact list matters, a
 * HeldReads keeps the worker from reading until the changes are complete, and it has to be
 * released before polling starts. Several tests write root/end last: names come in order, so once
 * it is seen, everything before it has been reported. The fixture skips its tests where inotify
 * cannot be used.
 */
#include "core/src/DirectoryWatcher"
#include "core/src/FileSystem"
#include "core/src/Platform"
#include "platform/DirectoryWatch.h"

#include "support/DebugCapture.h"
#include "support/StateGuard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using core::DirectoryWatcher;
using testing_support::DebugCapture;
using testing_support::StateGuard;
using testing_support::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// A safety deadline per expectation, never a requirement on speed: the worker of a busy machine
// may wait seconds for a core.
constexpr std::chrono::seconds kDeadline(30);

// Ignores what it is told; it exists only because a DirectoryWatch needs a listener to be built.
class NullListener : public platform::DirectoryWatch::Listener
{
public:
    void filesChanged(const std::vector<platform::DirectoryWatch::Change>&) override {}
    void changesLost(platform::DirectoryWatch::Loss) override {}
};

// Makes a throwaway watch on the folder and asks whether it took hold. The watch is gone again on
// return, before a test makes its own.
bool inotifyWorks(const std::string& dir)
{
    NullListener listener;
    platform::DirectoryWatch watch(dir, listener);
    return watch.isWatching();
}

// Polls until a name satisfies done or the deadline passes; returns every name seen, in order.
std::vector<std::string> pollUntil(DirectoryWatcher& watcher, const std::function<bool(const std::string&)>& done,
                                   std::chrono::milliseconds deadline = kDeadline)
{
    std::vector<std::string> seen;
    Clock::time_point end = Clock::now() + deadline;
    while (Clock::now() < end) {
        core::String name;
        // Drains what is queued before sleeping, so a burst of names costs one pause and not one
        // for each name.
        while (watcher.getChangedFile(name)) {
            seen.push_back(name.c_str());
            // Stops at the first match and leaves later names in the watcher, where the next poll
            // finds them. A caller that wants the full list therefore waits for the last name.
            if (done(seen.back()))
                return seen;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // On a timeout the names seen so far are returned, so the caller's comparison fails and shows
    // what did arrive.
    return seen;
}

std::vector<std::string> pollUntil(DirectoryWatcher& watcher, const std::string& last)
{
    return pollUntil(watcher, [&](const std::string& name) { return name == last; });
}

// Polls until every one of the names was seen.
std::vector<std::string> pollUntilAll(DirectoryWatcher& watcher, std::vector<std::string> names)
{
    // The list is this function's own copy and shrinks as names arrive, so their order does not
    // matter and a repeated name does no harm.
    return pollUntil(watcher, [&](const std::string& name) {
        names.erase(std::remove(names.begin(), names.end(), name), names.end());
        return names.empty();
    });
}

// Everything that arrives within a short settling time.
std::vector<std::string> pollBriefly(DirectoryWatcher& watcher)
{
    // The condition is never met, so this waits out the full 200 milliseconds. It suits checks
    // that nothing arrives, for which there is no marker to wait for.
    return pollUntil(watcher, [](const std::string&) { return false; }, std::chrono::milliseconds(200));
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Works below a temporary folder that is the current directory, so a watcher on "root" reports
// names starting with "root/".
class DirectoryWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The probe comes first, so a skipped test has not yet changed the current directory.
        if (!inotifyWorks(dir.path()))
            GTEST_SKIP() << "inotify is not available here";
        core::setCurrentDirectory(dir.path().c_str());
        dir.makeDir("root");
    }

    // Members are destroyed in reverse order: the gate goes first, then the folder, and the guard
    // last.
    StateGuard guard;
    TempDir dir;
    // Watchers made with gated() stop before they read while a HeldReads of it lives.
    platform::DirectoryReadGate gate;
    // The options carry a pointer to the fixture's gate, which outlives watchers that are locals
    // of a test body.
    DirectoryWatcher::Options gated()
    {
        DirectoryWatcher::Options options;
        options.readGate = &gate;
        return options;
    }
};

// Holds the gate from construction to the end of the scope, so a test that returns early on a
// failed assertion still lets the worker go on. After an early release() the destructor merely
// sends the same hold(false) again.
class HeldReads
{
public:
    explicit HeldReads(platform::DirectoryReadGate& gate) : m_gate(gate) { m_gate.hold(true); }
    ~HeldReads() { release(); }
    void release() { m_gate.hold(false); }

private:
    platform::DirectoryReadGate& m_gate;
};

} // namespace

TEST_F(DirectoryWatcherTest, ReportsChangesInTheOrderTheyHappenedWithRepeatsCollapsed)
{
    struct Case
    {
        const char* name;
        std::function<void()> setUp;
        std::function<void()> change;
        std::vector<std::string> expected;   // the marker root/end follows
    };
    const Case cases[] = {
        {"three writes, then another file, then the first again", [] {},
         [&] {
             // Three writes in a row to one file are expected as a single name. The later write to
             // it is listed again, because b.txt came in between.
             for (int i = 0; i < 3; ++i)
                 dir.write("root/a.txt", std::to_string(i));
             dir.write("root/b.txt", "b");
             dir.write("root/a.txt", "again");
         },
         {"root/a.txt", "root/b.txt", "root/a.txt"}},
        {"order kept", [] {},
         [&] {
             dir.write("root/c", "1");
             dir.write("root/a", "2");
             dir.write("root/b", "3");
         },
         {"root/c", "root/a", "root/b"}},
        {"rename", [&] { dir.write("root/old.txt", "x"); },
         [] { std::filesystem::rename("root/old.txt", "root/new.txt"); }, {"root/old.txt", "root/new.txt"}},
        {"delete", [&] { dir.write("root/gone.txt", "x"); }, [] { std::filesystem::remove("root/gone.txt"); },
         {"root/gone.txt"}},
        {"date change", [&] { dir.write("root/dated.txt", "x"); },
         [] { core::setFileTime("root/dated.txt", 130000000000000000ull); }, {"root/dated.txt"}},
        {"subdirectory", [&] { dir.write("root/sub/deeper/file.txt", "x"); },
         [&] { dir.write("root/sub/deeper/file.txt", "changed"); }, {"root/sub/deeper/file.txt"}},
        {"directory moved away", [&] { dir.write("root/away/a.txt", "x"); },
         [&] {
             // After the move the folder lies outside the root, so the write under its new place
             // must not be reported, neither by the old name nor by the new one. Only the marker
             // is expected.
             std::filesystem::rename("root/away", "elsewhere");
             dir.write("elsewhere/a.txt", "not ours any more");
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh root, so files of the case before cannot add names.
        std::filesystem::remove_all("root");
        std::filesystem::remove_all("elsewhere");
        std::filesystem::create_directory("root");
        c.setUp();
        // Made after the case's setup, so the files written there are not changes to report.
        DirectoryWatcher watcher("root", gated());
        {
            // Collapsing holds while nobody polls: let the worker take the changes in one read.
            HeldReads held(gate);
            c.change();
            // The marker is written while the worker is still held, and thus belongs to the same
            // batch. The scope then ends the hold; polling inside it would only run into the
            // deadline.
            dir.write("root/end", "");
        }
        std::vector<std::string> expected = c.expected;
        expected.push_back("root/end");
        // The whole list is compared, so an extra, missing or swapped name fails the case.
        EXPECT_EQ(expected, pollUntil(watcher, "root/end"));
    }
}

TEST_F(DirectoryWatcherTest, NewAndMovedInDirectoriesReportTheirFiles)
{
    // No gate here: the worker runs freely against the writes, and the checks ask only that a name
    // arrives, since the number of repeats depends on timing.
    DirectoryWatcher watcher("root");

    // Written at once: the file may exist before the new folder's watch does.
    std::filesystem::create_directories("root/fresh/deep");
    dir.write("root/fresh/deep/now.txt", "x");
    EXPECT_TRUE(contains(pollUntil(watcher, "root/fresh/deep/now.txt"), "root/fresh/deep/now.txt"));

    dir.write("outside/tree/a.txt", "a");
    dir.write("outside/tree/sub/b.txt", "b");
    // The kernel tells only of the moved folder itself. The names of the files in it, at both
    // depths, have to come from looking through the tree.
    std::filesystem::rename("outside/tree", "root/tree");
    std::vector<std::string> seen = pollUntilAll(watcher, {"root/tree/a.txt", "root/tree/sub/b.txt"});
    EXPECT_TRUE(contains(seen, "root/tree/a.txt"));
    EXPECT_TRUE(contains(seen, "root/tree/sub/b.txt"));

    // The moved-in tree is watched under its new name.
    dir.write("root/tree/sub/b.txt", "again");
    EXPECT_TRUE(contains(pollUntil(watcher, "root/tree/sub/b.txt"), "root/tree/sub/b.txt"));
}

TEST_F(DirectoryWatcherTest, NamesStartWithTheDirectoryAsPassed)
{
    std::filesystem::create_directory_symlink("root", "link");
    struct Case
    {
        const char* directory;
        const char* expected;
    };
    const Case cases[] = {
        {"root", "root/x.txt"},
        {"./root", "./root/x.txt"},
        {"root\\", "root\\/x.txt"},
        {"link", "link/x.txt"},   // a link given as the directory is followed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        DirectoryWatcher watcher(c.directory, gated());
        {
            HeldReads held(gate);
            dir.write("root/x.txt", c.directory);
        }
        // Exactly one name is expected, spelled with the directory as the case passed it and not
        // in a tidied form.
        EXPECT_EQ(std::vector<std::string>{c.expected}, pollUntil(watcher, c.expected));
    }
}

TEST_F(DirectoryWatcherTest, LinksToDirectoriesBelowTheRootAreNotFollowed)
{
    dir.write("outside/target.txt", "x");
    // The link's target is given as a full path, so it does not depend on the folder the link lies
    // in.
    std::filesystem::create_directory_symlink(dir.file("outside"), "root/link");
    DirectoryWatcher watcher("root");
    dir.write("outside/target.txt", "changed");
    dir.write("root/end", "");
    // Had the link been followed, root/link/target.txt would stand before the marker.
    EXPECT_EQ(std::vector<std::string>{"root/end"}, pollUntil(watcher, "root/end"));
}

TEST_F(DirectoryWatcherTest, ADirectoryThatCannotBeWatchedReportsNothing)
{
    dir.write("plain.txt", "a file, not a folder");
    dir.makeDir("locked");
    // Takes away every permission, so a user other than root can neither list nor enter the
    // folder.
    chmod(dir.file("locked").c_str(), 0);
    struct Case
    {
        const char* directory;
        bool needsPermissions;
    };
    const Case cases[] = {{"missing", false}, {"plain.txt", false}, {"locked", true}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        if (c.needsPermissions && geteuid() == 0)
            continue;   // permissions do not stop root
        DirectoryWatcher watcher(c.directory);
        // The folder appears only after the watcher was made. A watcher that failed at the start
        // must not pick it up later.
        std::filesystem::create_directories("missing");
        dir.write("missing/late.txt", "x");
        dir.write("plain.txt", "changed");
        EXPECT_EQ(std::vector<std::string>{}, pollBriefly(watcher));
        // Puts the start conditions back, so "missing" does not exist when the next watcher is
        // made.
        std::filesystem::remove_all("missing");
    }
    // Gives the owner access again, without which a recursive removal could not list the folder.
    chmod(dir.file("locked").c_str(), 0700);
}

TEST_F(DirectoryWatcherTest, ARemovedTreeReportsItsDeletionsAndThenNothing)
{
    dir.write("root/a.txt", "a");
    dir.write("root/sub/b.txt", "b");
    DirectoryWatcher watcher("root");
    std::filesystem::remove_all("root");
    // The order in which remove_all deletes entries is not specified, so both names are awaited in
    // either order.
    std::vector<std::string> seen = pollUntilAll(watcher, {"root/a.txt", "root/sub/b.txt"});
    EXPECT_TRUE(contains(seen, "root/a.txt"));
    EXPECT_TRUE(contains(seen, "root/sub/b.txt"));

    dir.write("root/sub/b.txt", "a new tree of the same name");
    // The watches belonged to the deleted folders, not to their names, so a new root at the same
    // path stays silent. Leftover names from the deletion would fail here too.
    EXPECT_EQ(std::vector<std::string>{}, pollBriefly(watcher));
}

TEST_F(DirectoryWatcherTest, AnOverflowIsReportedOnceAndWatchingGoesOn)
{
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    // The test must make as many files as the queue holds events, so a very large limit is skipped
    // as too much work.
    if (!(limitFile >> limit) || limit <= 0 || limit > 100000)
        GTEST_SKIP() << "max_queued_events is " << limit;

    DebugCapture capture;
    DirectoryWatcher watcher("root", gated());
    // While the worker is held, nothing empties the kernel's queue. With a limit of 16384 the loop
    // queues at least 32768 events, twice what fits.
    HeldReads held(gate);
    // Each new file queues at least a creation and a close after writing.
    for (long i = 0; i < limit; ++i) {
        int fd = open(("root/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    held.release();

    // The loss is the last thing in the kernel's queue: once it is reported, the queue is
    // drained and takes changes again.
    Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    core::String name;
    // The names themselves are thrown away here. They have to be fetched all the same, and the
    // pause is taken only when none is waiting.
    while (capture.count("WARNING!") == 0 && Clock::now() < end) {
        if (!watcher.getChangedFile(name))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(1, capture.count("WARNING!")) << capture.text();
    dir.write("root/after.txt", "x");
    EXPECT_TRUE(contains(pollUntil(watcher, "root/after.txt"), "root/after.txt"));
    // Counted again after more watching, to show that one overflow gives one warning and not one
    // for each later read.
    EXPECT_EQ(1, capture.count("WARNING!")) << capture.text();
    EXPECT_EQ(1, capture.count("WARNING! Directory watcher on root lost changes (event queue overflow)\n"));
}

TEST_F(DirectoryWatcherTest, DestructionIsPromptWhileTheWorkerIsHeld)
{
    HeldReads held(gate);
    // Held by pointer so that another thread can destroy it while this one measures the time.
    std::unique_ptr<DirectoryWatcher> watcher(new DirectoryWatcher("root", gated()));
    dir.write("root/a.txt", "wakes the worker, which then waits");
    // Destroying the watcher earlier would prove little: the worker has to be waiting at the gate
    // when destruction begins.
    ASSERT_TRUE(gate.waitForWorker(30000)) << "the worker never reached the held gate";
    std::future<void> destroyed = std::async(std::launch::async, [&] { watcher.reset(); });
    bool prompt = destroyed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Released before the result is checked and before the scope ends. The future's destructor
    // waits for its task and runs before that of held, so a destruction stuck at the gate would
    // otherwise never finish.
    held.release();
    EXPECT_TRUE(prompt) << "the watcher's destruction waited for its held worker";
}
