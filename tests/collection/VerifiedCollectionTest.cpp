// Collection runs one after another, copying and moving: every run ends, its
// stages' threads wound down and joined, with all its files collected. A run
// that does not end is caught by a watchdog, which names it and ends the
// program (a hung run cannot fail its test any other way).

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Files.h"
#include "Recorders.h"
#include "collection/RunManifest.h"
#include "collection/VerifiedCollection.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Watches one run at a time: a run still under way when its time is up is
// reported on the standard error and ends the program. The watching thread
// is joined when the watchdog goes.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { Watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void Begin(std::string run)
    {
        {
            std::lock_guard lock(mutex_);
            run_ = std::move(run);
            deadline_ = std::chrono::steady_clock::now() + limit_;
        }
        changed_.notify_all();
    }
    void End()
    {
        {
            std::lock_guard lock(mutex_);
            deadline_.reset();
        }
        changed_.notify_all();
    }

private:
    void Watch()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return done_ || deadline_; });
            if (done_)
                return;
            const auto deadline = *deadline_;
            if (changed_.wait_until(lock, deadline, [&] { return done_ || deadline_ != deadline; }))
                continue;
            const std::string run = run_;
            lock.unlock();
            std::fprintf(stderr, "%s did not end within %lld s: the program ends here\n", run.c_str(),
                         static_cast<long long>(limit_.count()));
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        }
    }

    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::string run_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::thread thread_;  // last: starts when the rest is ready
};

TEST(VerifiedCollection, EveryRunOfManyEndsWithAllItsFiles)
{
    constexpr int kRuns = 100;
    constexpr int kFiles = 5;
    // A few small files take milliseconds: the limit only tells a hung run.
    Watchdog watchdog(std::chrono::seconds(30));
    LogRecorder log;  // the runs' log lines
    const TempFolder temp;
    const fs::path camera = temp.path() / "camera" / "DCIM";
    const fs::path saved = temp.path() / "saved";

    std::map<fs::path, std::string> recordings;  // below the camera's folder
    for (int i = 0; i < kFiles; ++i)
        recordings[fs::path(i < kFiles / 2 ? "100MEDIA" : "101MEDIA") / ("A000" + std::to_string(i) + ".MP4")] =
            "recording " + std::to_string(i) + std::string(100 * i, 'x');

    for (const bool move : {false, true}) {
        for (int run = 1; run <= kRuns; ++run) {
            const std::string what = std::string(move ? "move" : "copy") + " run " + std::to_string(run) + " of " +
                                     std::to_string(kRuns);
            for (const auto& [name, text] : recordings)
                testfiles::Write(camera / name, text);
            std::vector<fs::path> files;
            for (const auto& [name, text] : recordings)
                files.push_back(camera / name);

            CollectionSummary summary;
            long long handled = 0;
            long long listed = 0;
            watchdog.Begin(what);
            {
                VerifiedCollection collection(L"[1:1] ", camera / "", saved, move, SameNamePolicy::Skip);
                summary = collection.Run(files, [&] { ++handled; }, [] { return false; });
                listed = collection.Manifest().Lines();
            }
            watchdog.End();

            ASSERT_EQ(summary.handled, kFiles) << what;
            ASSERT_EQ(handled, kFiles) << what;
            ASSERT_TRUE(summary.causes.empty()) << what;
            ASSERT_FALSE(summary.fault) << what;
            ASSERT_EQ(listed, kFiles) << what;
            std::map<fs::path, std::string> collected;
            for (const fs::path& file : testfiles::FilesBelow(saved))
                if (!IsManifestName(file.filename()))
                    collected[file] = testfiles::Read(saved / file);
            ASSERT_EQ(collected, recordings) << what;
            ASSERT_EQ(testfiles::FilesBelow(camera).size(), move ? 0u : recordings.size()) << what;

            fs::remove_all(camera);
            fs::remove_all(saved);
            log.Clear();
        }
    }
}

}  // namespace
