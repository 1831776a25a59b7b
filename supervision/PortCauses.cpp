#include "supervision/PortCauses.h"

#include <array>
#include <utility>

namespace {

using C = PortCause;
using H = PortHappening;

// The operator's remedy for a run that could not take everything: the
// camera keeps what was not collected and gives it at its next docking.
const wchar_t* const kFixThenRedock = L"保存先を直してから挿し直してください";
const wchar_t* const kRedock = L"挿し直してください";
const wchar_t* const kSeeLog = L"ログを確認してください";

struct CauseRow {
    C cause;
    CauseText text;
};

// One row per cause.
constexpr CauseRow kCauses[] = {
    {C::None, {L"", L"", false}},
    {C::FirmwareOld, {L"FW更新が必要", L"FWを更新してください", true}},
    {C::IdUnreadable, {L"IDを読み出せません", kRedock, true}},
    {C::IdUnset, {L"カメラIDが未設定", L"IDを設定してください", true}},
    {C::IdUnusable, {L"IDをフォルダ名に使えません", L"IDを設定し直してください", true}},
    {C::IdDuplicate, {L"IDが重複 (%s)", L"どちらかを抜いてください", true}},
    {C::FolderNotMade, {L"保存先フォルダを作れません", kFixThenRedock, true}},
    {C::WaitingForRoot, {L"保存先が見つかりません", L"保存先フォルダを戻してください", true}},
    {C::WaitingForRoom, {L"空き容量不足", L"保存先に空きを作ってください", true}},
    {C::SaveRootGone, {L"保存先が見つかりません", kFixThenRedock, true}},
    {C::SaveFolderFull, {L"空き容量不足", L"空きを作ってから挿し直してください", true}},
    {C::SaveFolderReadOnly, {L"保存先が読み取り専用", kFixThenRedock, true}},
    {C::SaveFolderFailing, {L"保存先の書き込みエラー", kFixThenRedock, true}},
    {C::SubfolderNotMade, {L"保存先にフォルダを作れません", kFixThenRedock, true}},
    {C::CopyMismatch, {L"コピーが一致しません", L"保存先のディスクを確認してください", true}},
    {C::CameraUnreadable, {L"カメラのファイルを読めません", kRedock, true}},
    {C::CameraFileChanged, {L"収集中にファイルが変わりました", kRedock, true}},
    {C::NamesNotTaken, {L"収集できない名前のファイル", kSeeLog, true}},
    {C::CameraFileKept, {L"カメラのファイルを消せません", kSeeLog, true}},
    {C::CameraLeft, {L"収集中に抜かれました", kRedock, false}},
    {C::VolumeNotFound, {L"ドライブが見つかりません", kRedock, true}},
    {C::VolumeRefused, {L"ドライブのIDが一致しません", kRedock, true}},
    {C::RunNotStarted, {L"収集を開始できません", kRedock, true}},
    {C::CameraNotAnswering, {L"カメラが応答しません", kRedock, true}},
    {C::MscAtStart, {L"起動時からMSCモード", L"", true}},
    {C::RunStopped, {L"収集を中止しました", L"", false}},
    {C::WoundDown, {L"終了のため中断しました", L"", false}},
    {C::RunIncomplete, {L"収集できないファイルあり", kSeeLog, true}},
};
static_assert(std::size(kCauses) == kPortCauseCount);

// The cause of each happening that holds, stops or ends something.
constexpr std::pair<H, C> kHappeningCauses[] = {
    {H::IdUnreadable, C::IdUnreadable},
    {H::FirmwareOld, C::FirmwareOld},
    {H::IdUnset, C::IdUnset},
    {H::IdUnusable, C::IdUnusable},
    {H::IdDuplicate, C::IdDuplicate},
    {H::FolderNotMade, C::FolderNotMade},
    {H::NoDestination, C::FolderNotMade},
    {H::DestinationUnavailable, C::WaitingForRoot},
    {H::VolumeOverdue, C::VolumeNotFound},
    {H::VolumeRefused, C::VolumeRefused},
    {H::CollectionNotStarted, C::RunNotStarted},
    {H::NotSentBack, C::CameraNotAnswering},
    {H::SendBackFailed, C::CameraNotAnswering},
    {H::MscAtStart, C::MscAtStart},
    {H::CollectionStopped, C::RunStopped},
    {H::CollectionIncomplete, C::RunIncomplete},
    {H::CollectionCameraLeft, C::CameraLeft},
    {H::CollectionWoundDown, C::WoundDown},
};

}  // namespace

const CauseText& TextOfCause(PortCause cause)
{
    for (const CauseRow& row : kCauses)
        if (row.cause == cause)
            return row.text;
    return kCauses[0].text;
}

PortCause CauseOfHappening(PortHappening what)
{
    for (const auto& [happening, cause] : kHappeningCauses)
        if (happening == what)
            return cause;
    return C::None;
}

wxString ShortCause(PortCause cause, const wxString& detail)
{
    const wxString words = TextOfCause(cause).cause;
    return words.Contains("%s") ? wxString::Format(words, detail) : words;
}

PortNote NoteOf(PortHappening what, const PortStep& step, const wxString& detail, PortCause named)
{
    PortNote note;
    note.cause = named != C::None ? named : CauseOfHappening(what);
    if (note.cause == C::None)
        return note;
    note.detail = detail;
    note.line = step.log.empty() ? detail : step.log;
    return note;
}

bool HoldsCamera(PortState state)
{
    switch (state) {
    case PortState::FirmwareOld:
    case PortState::IdUnreadable:
    case PortState::IdUnset:
    case PortState::IdDuplicate:
    case PortState::MscAtStart:
    case PortState::RunFailed:
    case PortState::Stopped:
    case PortState::Incomplete:
    case PortState::WaitDestination:
        return true;
    default:
        return false;
    }
}
