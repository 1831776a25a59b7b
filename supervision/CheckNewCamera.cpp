/*
 * Takes a newly docked camera from reading its identity through judging it, making its folder,
 * setting its clock and updating its settings to the switch to mass-storage mode. stage_ keeps the
 * position between calls of RunStep, and a true return asks for another step. A refused identity
 * or a folder that cannot be made ends the check, while a failed clock or settings update is only
 * logged. PortTableLock is taken for the scan of the other records and for writing the IDs into
 * this one.
 */
#include <filesystem>
#include <mutex>

#include <wx/log.h>

#include "platform/PathText.h"
#include "platform/System.h"
#include "supervision/CameraConversations.h"
#include "supervision/Judgement.h"
#include "supervision/PortTable.h"
#include "supervision/SaveFolder.h"
#include "supervision/SaveRoot.h"
#include "supervision/SharedPorts.h"

namespace fs = std::filesystem;

namespace {

// Makes the camera's folder below the save folder (never the save folder
// itself); true when it is there afterwards.
bool MakeFolderOfCamera(const wxString& prefix, const fs::path& folder)
{
    if (platform::IsDirectory(folder))
        return true;
    const wxString text = PathText(folder);
    wxLogMessage(prefix + L"%sが存在しません", text);
    bool made_level = false;
    const bool made = MakeCameraFolder(PathFromText(SaveFolder), folder, made_level);
    if (made)
        wxLogMessage(prefix + L"%sを作成しました", text);
    else
        wxLogMessage(prefix + L"%sの作成に失敗しました", text);
    return made;
}

}  // namespace

CheckNewCamera::CheckNewCamera(PortRecord& record, UsbDeviceRef device) : Conversation(record, std::move(device)) {}

bool CheckNewCamera::RunStep(ConversationContext& context)
{
    const wxString prefix = Record().address.LogPrefix();
    switch (stage_) {
    case Stage::ReadIdentity:
        // Cleared before each attempt, so nothing of a failed answer is left in info_. While
        // AttemptsOver returns false the stage stays the same and the next step sends the command
        // again.
        info_ = BasicInfo{};
        read_ = Send(context, CameraCommand::GetBasicInfo, {}, info_.bytes).result == 1;
        if (AttemptsOver(attempt_, read_))
            stage_ = Stage::Judge;
        return true;
    case Stage::Judge:
        return Judge(context);
    case Stage::WaitForFolder:
        return MakeFolder(context);
    case Stage::WaitForSecond:
        // The rest falls between this step and SetClock, so the digits are taken just after a
        // second begins. Resting inside SetClock would come too late, as a rest is only taken once
        // the step has returned.
        if (Handle())  // without the camera there is no second to wait for
            RestFor(WaitToNextSecond(context.services.clock.Now()));
        stage_ = Stage::SetClock;
        return true;
    case Stage::SetClock: {
        const std::string digits = ClockDigits(context.services.clock.Now());
        const bool set = Send(context, CameraCommand::SetClock,
                              {reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()})
                             .result == 1;
        if (!AttemptsOver(attempt_, set)) {
            stage_ = Stage::WaitForSecond;  // the next attempt waits for its own second
            return true;
        }
        // Reached after success and after the last failed attempt alike: a camera whose clock
        // could not be set still goes on to its settings.
        wxLogMessage("%s", prefix + (set ? L"時刻を同期しました" : L"時刻の同期ができませんでした"));
        stage_ = Stage::Settings;
        return true;
    }
    case Stage::Settings:
        return UpdateSettings(context);
    }
    return false;
}

bool CheckNewCamera::UpdateSettings(ConversationContext& context)
{
    const wxString prefix = Record().address.LogPrefix();
    // Built on the first call and kept, because the update stretches over several steps and holds
    // its own progress.
    if (!settings_) {
        SettingsUpdateLines lines;
        lines.before_write = prefix + L"一括設定を行います";
        lines.after_write = prefix + L"一括設定を行いました";
        lines.prefix = prefix;
        settings_.emplace(context.bulk, lines);
    }
    CommandOutcome sent;
    if (settings_->Step(Link(context), context.password, sent)) {
        // The update sends over Link() and not through Send(), so the pause after its command has
        // to be added here.
        Owe(context, sent);
        return true;
    }
    switch (settings_->Outcome()) {
    case SettingsOutcome::NotRead:
        wxLogMessage("%s", prefix + L"設定を読み出せませんでした");
        break;
    case SettingsOutcome::OutOfRange:
        wxLogMessage("%s", prefix + L"設定値が範囲外です");
        break;
    case SettingsOutcome::NotWritten:
        wxLogMessage("%s", prefix + "SetMenuConfig failed");
        break;
    case SettingsOutcome::Unchanged:
    case SettingsOutcome::Written:
        break;
    }
    // Asked for every outcome above, so settings that could not be read or written do not stop the
    // switch. The open handle moves on to SwitchToMsc, which spares it opening the device again.
    if (context.actions.Happened(Record(), PortHappening::SwitchDue).try_switch)
        Then(std::make_unique<SwitchToMsc>(Record(), DeviceRef(), TakeHandle()));
    return false;
}

bool CheckNewCamera::Judge(ConversationContext& context)
{
    PortRecord& record = Record();
    const IdentityRead camera{read_, CameraIds{info_.CameraId(), info_.UserId()}, record.device.bcd};
    std::vector<DockedIds> others;
    {
        // Held just long enough to copy the IDs; the verdict is then reached on the copies.
        // Records without an identity are skipped, and so is this camera's own.
        std::lock_guard lock(context.ports.PortTableLock);
        for (const auto& other : context.ports.table.Records())
            if (other.get() != &record && other->identity)
                others.push_back({other->address, *other->identity});
    }
    const IdentityVerdict verdict = JudgeIdentity(camera, others);
    const wxString identity = read_ ? IdentityText(camera.ids, camera.firmware) : wxString();
    // The IDs stay out of the record until the camera passed every check: a
    // held camera takes part in no duplicate check and no volume match.
    switch (verdict.what) {
    case PortHappening::IdAccepted: {
        std::lock_guard lock(context.ports.PortTableLock);
        record.identity = camera.ids;
        record.firmware = camera.firmware;
        record.held_ids.reset();
        break;
    }
    case PortHappening::IdDuplicate: {
        // Looked at again once no record that stays holds the IDs.
        {
            std::lock_guard lock(context.ports.PortTableLock);
            record.held_ids = camera.ids;
        }
        const PortStep step = context.actions.Happened(
            record, PortHappening::IdDuplicate, identity,
            wxString::Format("[%d:%d]", verdict.repeats->dock_no, verdict.repeats->port_no));
        wxLogMessage(L"%s同じIDのカメラ: [%d:%d]", record.address.LogPrefix(), verdict.repeats->dock_no,
                     verdict.repeats->port_no);
        // A removed record must not be touched again, and the follow-up would keep a reference to
        // it, so remove is tested first.
        if (!step.remove && step.led == PortLed::Held)
            Then(std::make_unique<SetCameraLed>(record, DeviceRef(), TakeHandle(), kLedCameraHeld));
        return false;
    }
    default:
        return Hold(context, verdict.what, identity, verdict.detail);
    }

    context.actions.Happened(record, PortHappening::IdAccepted, identity);
    identity_ = identity;
    folder_ = *CameraFolder(SaveFolder, camera.ids);
    // Called within the same step, with stage_ still at Judge; that is how MakeFolder tells its
    // first look from a repeated one.
    return MakeFolder(context);
}

bool CheckNewCamera::MakeFolder(ConversationContext& context)
{
    // Nothing is made where the save folder is not (a disk unplugged, a
    // share gone): the camera waits for it, and goes on once it is back.
    if (!context.ports.SaveRootThere()) {
        // Reported on the first miss only. Later looks find the stage already at WaitForFolder and
        // just ask for another retry.
        if (stage_ != Stage::WaitForFolder)
            context.actions.Happened(Record(), PortHappening::DestinationUnavailable, wxString(),
                                     context.ports.save_root->MissingText());
        stage_ = Stage::WaitForFolder;
        RetryAfter(context.services.timing.destination_wait_period);
        return true;
    }
    // Only a camera that had to wait reports that its check resumes; the identity text kept from
    // Judge is shown again.
    if (stage_ == Stage::WaitForFolder)
        context.actions.Happened(Record(), PortHappening::CheckResumes, identity_);
    if (!MakeFolderOfCamera(Record().address.LogPrefix(), folder_))
        return Hold(context, PortHappening::FolderNotMade, identity_);
    stage_ = Stage::WaitForSecond;
    return true;
}

bool CheckNewCamera::Hold(ConversationContext& context, PortHappening why, const wxString& text,
                          const wxString& detail)
{
    const PortStep step = context.actions.Happened(Record(), why, text, detail);
    if (!step.remove && step.led == PortLed::Held)
        Then(std::make_unique<SetCameraLed>(Record(), DeviceRef(), TakeHandle(), kLedCameraHeld));
    return false;
}
