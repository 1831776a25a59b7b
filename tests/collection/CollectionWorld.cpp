/*
 * Builds JSON descriptions of a simulated machine, loads them into the simulator daemon and gives
 * tests a port table with a volume scanner running over it. Expected recordings and files on disk
 * are both reduced to maps from relative path to digest, so a test can compare what the simulator
 * generates with what a collection saved. The table is shared with the scanner and the collection
 * threads, so the fixture reads and changes it only under PortTableLock, and ends runs outside
 * that lock. A test loads a world, adds records, starts the scanner, waits for an end state and
 * then inspects files, events and camera commands.
 */
#include "CollectionWorld.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Files.h"
#include "collection/MyFileSaveThread.h"
#include "collection/MyVolumeThread.h"
#include "platform/Devices.h"
#include "supervision/PortState.h"
#include "supervision/PortTable.h"
#include "sim/World.h"
#include "tests/support/PortRecords.h"
#include "supervision/SaveFolder.h"

namespace coltest {

// Sizes grow with the file number, so no two recordings of a camera are equally long:
// Recordings(3, 40000) gives A0001.MP4 40001 bytes, A0002.MP4 40002 and A0003.MP4 40003.
Json Recordings(int count, std::uint64_t size, const std::string& folder)
{
    Json files = Json::array();
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "A%04d.MP4", i);
        files.push_back({{"path", folder + "/" + name}, {"size", size + static_cast<std::uint64_t>(i)}});
    }
    return files;
}

Json MscCamera(const std::string& name, int port, const std::string& camera_id, const std::string& user_id,
               Json files)
{
    return Json{{"name", name},
                {"at", {{"dock", "dock1"}, {"port", port}}},
                {"mode", "msc"},
                {"firmware", "0x0102"},
                {"serial", "SN" + name},
                {"camera_id", camera_id},
                {"user_id", user_id},
                {"idtxt_eol", "crlf"},
                {"files", std::move(files)}};
}

std::map<fs::path, std::string> GeneratedRecordings(const Json& camera)
{
    std::map<fs::path, std::string> files;
    for (const auto& f : camera["files"]) {
        const std::string path = f["path"].get<std::string>();
        // The seed is the serial, a slash and the full path including DCIM; it has to match the
        // simulator's own, or every comparison with saved files fails.
        const sim::Bytes content =
            sim::GeneratedContent(camera["serial"].get<std::string>() + "/" + path, f["size"].get<std::uint64_t>());
        // Dropping DCIM turns "DCIM/100MEDIA/A0001.MP4" into "100MEDIA/A0001.MP4", the form
        // Snapshot gives for a destination folder or for a volume's DCIM folder.
        files[fs::path(path).lexically_relative("DCIM")] = Digest(std::string(content.begin(), content.end()));
    }
    return files;
}

Json World(std::vector<Json> cameras, int stations)
{
    Json hubs = Json::array();
    for (int n = 1; n <= stations; ++n)
        hubs.push_back({{"name", "dock" + std::to_string(n)}, {"kind", "station"}, {"bus", 1}, {"path", {n}}});
    return Json{{"hubs", hubs}, {"drives", Json::array({{{"letter", "C"}, {"type", "fixed"}}})}, {"cameras", cameras}};
}

std::map<fs::path, std::string> Snapshot(const fs::path& folder)
{
    std::map<fs::path, std::string> files;
    std::error_code ec;
    // With the error code a missing folder yields an empty map instead of an exception, and an
    // error during the walk ends it with the files found so far.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        files[it->path().lexically_relative(folder)] = Digest(text.str());
    }
    return files;
}

std::map<fs::path, std::string> SavedRecordings(const fs::path& destination)
{
    auto files = Snapshot(destination);
    // Manifests and reports lie directly in the destination, so their bare file name equals their
    // key in the snapshot. Both helpers list the folder with a throwing iterator, so the
    // destination must exist.
    for (const fs::path& manifest : testfiles::Manifests(destination))
        files.erase(manifest.filename());
    for (const fs::path& report : testfiles::RunReports(destination))
        files.erase(report.filename());
    return files;
}

std::string Digest(const std::string& content)
{
    // std::hash is only sure to repeat within one run of the program, so digests are for comparing
    // in memory, not for storing as expected values.
    return std::to_string(content.size()) + ":" + std::to_string(std::hash<std::string>{}(content));
}

std::vector<fs::path> PartialFiles(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().find("tesrin-partial") != std::string::npos)
            found.push_back(it->path());
    return found;
}

TimingTable CollectionTest::ShortTimings()
{
    TimingTable timing;
    timing.msc_closing_wait = std::chrono::milliseconds(5);
    timing.volume_scan_period = std::chrono::milliseconds(20);
    return timing;
}

void CollectionTest::SetUp()
{
    save_root_ = temp_.path() / "save";
    fs::create_directories(save_root_);
    log_ = std::make_unique<LogRecorder>();
}

void CollectionTest::TearDown()
{
    // Reset stops the scanner and ends the runs while the sink and the log recorder are still in
    // place; it also uses log_, which therefore goes last.
    Reset();
    sink_->Detach();
    log_.reset();
}

void CollectionTest::Reset()
{
    // The scanner stops first, so it is no longer working on the records when they are taken out
    // of the table.
    StopScanner();
    std::vector<std::unique_ptr<PortRecord>> records;
    {
        std::lock_guard lock(ports_.PortTableLock);
        records = ports_.table.TakeAll();
    }
    for (auto& record : records)
        record->EndCollection();  // without the lock: a run takes it to commit its end
    records.clear();
    // Cleared only after the runs have been ended, so that events and log lines from their ending
    // are forgotten too.
    window_.Clear();
    log_->Clear();
}

PortState CollectionTest::StateOf(const PortRecord* record)
{
    std::lock_guard lock(ports_.PortTableLock);
    return record->State();
}

void CollectionTest::Load(const Json& world)
{
    SaveFolder = wxString::FromUTF8(save_root_.string());
    simtest::Daemon::Get().Load(world);
}

PortRecord* CollectionTest::AddRecord(int port, PortState state, const std::string& camera_id,
                                      const std::string& user_id, bool with_thread, bool make_folder,
                                      CopyObserver* observer)
{
    auto record = MakePortRecord(1, port, state, CameraIds{camera_id, user_id}, CameraMode::Msc, clock_);
    if (with_thread)
        record->collection = std::make_shared<MyFileSaveThread>(record->serial, ports_, observer);
    // The folder is made before the record is appended, because a running scanner can see the
    // record as soon as the lock is released.
    if (make_folder)
        fs::create_directories(Destination(camera_id, user_id));
    // The table takes ownership below; the returned pointer stays usable until RemoveRecord or
    // Reset takes the record out.
    PortRecord* raw = record.get();
    std::lock_guard lock(ports_.PortTableLock);
    ports_.table.Append(std::move(record));
    return raw;
}

void CollectionTest::RemoveRecord(PortRecord* record)
{
    std::unique_ptr<PortRecord> owned;
    {
        std::lock_guard lock(ports_.PortTableLock);
        owned = ports_.table.Erase(record);
    }
    // Called after the lock is released, since the run needs it to commit its end; the record
    // itself is destroyed on return.
    owned->EndCollection();
}

void CollectionTest::StartScanner(bool move_files, bool skip_existing)
{
    scanner_ = std::make_unique<MyVolumeThread>(ports_, move_files ? SaveMethod::Move : SaveMethod::Copy,
                                                skip_existing ? SameNamePolicy::Skip : SameNamePolicy::Overwrite);
    ASSERT_EQ(scanner_->Run(), wxTHREAD_NO_ERROR);
}

void CollectionTest::StopScanner()
{
    if (!scanner_)
        return;
    // The scanner ends as the engine ends it; the signal is set again for
    // the next start.
    ports_.stop.Raise();
    // The signal may be lowered only after this wait, or the scanner could miss it and keep
    // running.
    scanner_->Wait();
    scanner_.reset();
    ports_.stop.Reset();
}

std::optional<CollectionOrder> CollectionTest::Order(PortRecord* record)
{
    std::lock_guard lock(ports_.PortTableLock);
    return record->order;
}

std::shared_ptr<CollectionRun> CollectionTest::Collection(PortRecord* record)
{
    std::lock_guard lock(ports_.PortTableLock);
    // The returned shared pointer keeps the run alive, so a caller can wait for it without holding
    // the lock.
    return record->collection;
}

PortState CollectionTest::WaitForEnd(PortRecord* record, int bound_ms)
{
    const std::set<PortState> ends = {PortState::Stopped, PortState::Incomplete, PortState::ToSimple,
                                      PortState::RunFailed};
    // A timeout is not reported here; the state returned at the end then shows it, so callers
    // should check that value.
    simtest::WaitFor([&] { return ends.count(StateOf(record)) > 0; }, bound_ms);
    // The run has ended once it committed its end; wait for its thread.
    if (const std::shared_ptr<CollectionRun> run = Collection(record))
        run->Wait();
    return StateOf(record);
}

void CollectionTest::Replug(const std::string& camera)
{
    auto& daemon = simtest::Daemon::Get();
    ASSERT_EQ(daemon.Tool("unplug " + camera), 0);
    // The scanner forgets a disk once a scan no longer lists it: a list
    // under way at the unplug may still show it, the next one does not, and
    // that scan is over when the one after it takes its list.
    const long lists = devices_.Lists();
    // If 10 lists were counted, this waits for the 13th, by which time the scan with list 11,
    // begun after the unplug, is over. Without a running scanner the count stands still and the
    // wait fails.
    ASSERT_TRUE(simtest::WaitFor([&] { return devices_.Lists() >= lists + 3; }));
    ASSERT_EQ(daemon.Tool("plug " + camera + " mode=msc"), 0);
    ASSERT_TRUE(simtest::WaitFor([&] { return Letter(camera) != 0; }));
}

fs::path CollectionTest::Destination(const std::string& camera_id, const std::string& user_id) const
{
    return save_root_ / camera_id / user_id;
}

fs::path CollectionTest::Volume(const std::string& camera)
{
    return fs::path(simtest::Daemon::Get().Camera(camera)["volume"].get<std::string>());
}

void CollectionTest::WaitUntilBackInSimpleMode(const std::string& camera)
{
    EXPECT_TRUE(simtest::WaitFor([&] {
        const Json c = simtest::Daemon::Get().Camera(camera);
        // Both are required, as the mode alone does not show that the volume has been unmounted.
        return c["mode"] == "simple" && Letter(camera) == 0;
    }));
}

std::vector<std::string> CollectionTest::ScsiCommands(const std::string& camera)
{
    std::vector<std::string> commands;
    const Json state = simtest::Daemon::Get().Camera(camera);
    for (const auto& c : state["commands"])
        if (c["channel"] == "scsi")
            commands.push_back(c["command"].get<std::string>() + ":" + std::to_string(c["status"].get<int>()));
    return commands;
}

std::vector<std::string> CollectionTest::Leds(const std::string& camera)
{
    std::vector<std::string> codes;
    const Json state = simtest::Daemon::Get().Camera(camera);
    for (const auto& e : state["led"])
        if (e["mode"] == "msc")
            codes.push_back(e["code"].get<std::string>());
    return codes;
}

char CollectionTest::Letter(const std::string& camera)
{
    const Json c = simtest::Daemon::Get().Camera(camera);
    // A missing, non-string or empty letter gives 0, which Replug and WaitUntilBackInSimpleMode
    // read as "not mounted".
    if (!c.contains("letter") || !c["letter"].is_string())
        return 0;
    const std::string letter = c["letter"].get<std::string>();
    return letter.empty() ? 0 : letter[0];
}

}  // namespace coltest
