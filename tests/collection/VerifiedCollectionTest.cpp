// Collection runs one after another, copying and moving: every run ends, its
// stages' threads wound down and joined, with all its files collected. A run
// that does not end is caught by a watchdog, which names it and ends the
// program (a hung run cannot fail its test any other way).

#include <algorithm>
#include <atomic>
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

// The camera leaves between the third recording's manifest line and the
// deletion of its file: the log and the counts agree on what the manifest
// lists. The third is collected (the camera keeps its file), and the run
// ends there as one whose camera left.
TEST(VerifiedCollection, CameraLeavingAfterAListingCountsTheRecordingCollected)
{
    LogRecorder log;
    const TempFolder temp;
    const fs::path camera = temp.path() / "camera" / "DCIM";
    const fs::path saved = temp.path() / "saved";
    std::vector<fs::path> files;
    for (int i = 1; i <= 6; ++i) {
        const fs::path name = fs::path("100MEDIA") / ("REC000" + std::to_string(i) + ".MP4");
        const std::string text = "recording " + std::to_string(i);
        testfiles::Write(camera / name, text);
        // From the third on already saved: a move deletes the camera's file
        // (the first two are renamed, as the folders share a file system).
        if (i >= 3)
            testfiles::Write(saved / name, text);
        files.push_back(camera / name);
    }
    // Taken out: its third file goes with it, and the camera is gone when
    // asked.
    struct Leave : CopyObserver {
        std::atomic<bool> gone{false};
        void Flushed(const fs::path&) override {}
        void Listed(const fs::path& source) override
        {
            if (source.filename() != "REC0003.MP4")
                return;
            gone = true;
            fs::remove(source);
        }
    } leave;

    long long handled = 0;
    CollectionSummary summary;
    long long listed = 0;
    {
        VerifiedCollection collection(L"[1:3] ", camera / "", saved, true, SameNamePolicy::Skip,
                                      {.observer = &leave, .camera_gone = [&] { return leave.gone.load(); }});
        summary = collection.Run(files, [&] { ++handled; }, [] { return false; });
        listed = collection.Manifest().Lines();
    }

    EXPECT_EQ(listed, 3);
    EXPECT_EQ(handled, 3);
    EXPECT_EQ(summary.handled, 3);
    ASSERT_TRUE(summary.fault);
    EXPECT_TRUE(summary.fault->Listed());
    EXPECT_EQ(summary.fault->relative, fs::path("100MEDIA/REC0003.MP4"));
    EXPECT_EQ(IncompleteRunCauses(summary, true, false), std::vector<wxString>{L"カメラ切断(ファイル収集中)"});
    const std::vector<wxString> lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        L"[1:3] 100MEDIA/REC0003.MP4はカメラから削除できませんでした (カメラが切断されました)"),
              lines.end())
        << ::testing::PrintToString(lines);
    for (const wxString& line : lines)
        EXPECT_EQ(line.Find(L"収集できませんでした"), wxNOT_FOUND) << line;
    EXPECT_EQ(lines.back(), wxString::Format(L"[1:3] 3件のファイルを検証しました (%s)",
                                             testfiles::Manifests(saved).at(0).filename().string()));
}

}  // namespace
