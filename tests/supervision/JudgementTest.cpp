// What a camera's identity means for its check, and how a run ended: the
// judgements the port lifecycle takes as happenings, each by table.

#include <gtest/gtest.h>

#include "supervision/Judgement.h"

namespace {

using H = PortHappening;

TEST(Judgement, IdentityInTheOrderTheCheckRuns)
{
    const std::vector<DockedIds> docked = {{{1, 4}, {"AB001", "U0000a"}}, {{2, 1}, {"10002", "U00002"}}};
    struct Row {
        IdentityRead camera;
        H what;
        wxString detail = wxString();
        std::optional<PortAddress> repeats = std::nullopt;
    };
    const Row rows[] = {
        {{false, {"10001", "U00001"}, 0x0102}, H::IdUnreadable},
        // Firmware first, also before an unset ID.
        {{true, {"00000", "U00001"}, 0x0100}, H::FirmwareOld},
        {{true, {"00000", "U00001"}, 0x0101}, H::IdUnset},
        {{true, {"../x", "U00001"}, 0x0102}, H::IdUnusable, "../x / U00001"},
        {{true, {"10003", "a\x01"}, 0x0102}, H::IdUnusable, "10003 / a?"},
        // The same IDs, or the same folder without regard to case.
        {{true, {"AB001", "U0000a"}, 0x0102}, H::IdDuplicate, wxString(), PortAddress{1, 4}},
        {{true, {"ab001", "u0000A"}, 0x0102}, H::IdDuplicate, wxString(), PortAddress{1, 4}},
        {{true, {"10002", "U00002"}, 0x0102}, H::IdDuplicate, wxString(), PortAddress{2, 1}},
        {{true, {"10002", "U00003"}, 0x0102}, H::IdAccepted},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.camera.ids.camera_id + "/" + row.camera.ids.user_id);
        const IdentityVerdict verdict = JudgeIdentity(row.camera, docked);
        EXPECT_EQ(HappeningName(verdict.what), HappeningName(row.what));
        EXPECT_EQ(verdict.detail, row.detail);
        EXPECT_EQ(verdict.repeats, row.repeats);
    }
}

TEST(Judgement, RunEnd)
{
    struct Row {
        RunOutcome run;
        H end;
    };
    const Row rows[] = {
        {{true, false, false, false}, H::CollectionComplete},
        {{true, true, true, true}, H::CollectionComplete},
        // A camera that left ends its run so, also when its record went first.
        {{false, true, true, false}, H::CollectionCameraLeft},
        {{false, false, true, true}, H::CollectionStopped},
        {{false, false, false, true}, H::CollectionWoundDown},
        {{false, false, false, false}, H::CollectionIncomplete},
    };
    for (const Row& row : rows)
        EXPECT_EQ(HappeningName(RunEndOf(row.run)), HappeningName(row.end));
}

}  // namespace
