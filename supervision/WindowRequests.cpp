/*
 * Turns a dialog's request into a conversation with the camera and posts the result back to the
 * window. TakeRequest finds the port's record and chooses the conversation, or answers at once.
 * RunStep returns true to be run again and false when it is finished. Both RunStep and Abandon
 * report through Answer, which posts once at most.
 */
#include "supervision/WindowRequests.h"

#include <mutex>
#include <string>

#include <wx/log.h>

#include "supervision/PortTable.h"
#include "supervision/SharedPorts.h"
#include "supervision/ThreadEvents.h"

namespace {

// A dialog's text as the camera takes it: narrow text of the system's
// multibyte conversion.
std::string Narrow(const wxString& text)
{
    return std::string(text.mb_str(wxConvLibc));
}

// A view into the string's own storage: the string must outlive the span.
std::span<const std::uint8_t> Bytes(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::unique_ptr<Conversation> TakeRequest(SharedPorts& ports, MyMessage message)
{
    PortRecord* record = nullptr;
    UsbDeviceRef device;
    {
        // The device is copied under the lock, so the conversation has a counted reference of its
        // own.
        std::lock_guard lock(ports.PortTableLock);
        record = ports.table.FindByAddress({message.dock_no, message.port_no});
        if (record)
            device = record->device.device;
    }
    if (record && message.request == MyMessage::SetIds)
        return std::make_unique<WriteCameraIds>(*record, std::move(device), message);
    if (record && message.request == MyMessage::ChangePassword)
        return std::make_unique<ChangeCameraPassword>(*record, std::move(device), message);
    // Reached with a record only when the request is of neither known kind.
    message.result = record ? MyMessage::UnknownRequest : MyMessage::NoRecord;
    PostRequestResult(*ports.events, message);
    return nullptr;
}

RequestConversation::RequestConversation(PortRecord& record, UsbDeviceRef device, MyMessage message)
    : Conversation(record, std::move(device)), message_(std::move(message))
{
}

void RequestConversation::Answer(ConversationContext& context, std::int32_t result)
{
    // An Abandon that comes after the result was posted must not send the window a second answer.
    if (answered_)
        return;
    answered_ = true;
    message_.result = result;
    PostRequestResult(*context.ports.events, message_);
}

void RequestConversation::Abandon(ConversationContext& context)
{
    // The camera left before the request was carried out.
    Answer(context, MyMessage::NoRecord);
}

bool WriteCameraIds::RunStep(ConversationContext& context)
{
    const wxString prefix = Record().address.LogPrefix();
    if (!read_) {
        // Each try starts from an empty record, so nothing of a failed read stays in it.
        info_ = BasicInfo{};
        read_ = Send(context, CameraCommand::GetBasicInfo, {}, info_.bytes).result == 1;
        // While a try is left, true brings the next step back to the read.
        if (!AttemptsOver(attempt_, read_))
            return true;
        if (!read_) {
            wxLogMessage("%s", prefix + L"IDを読み出せませんでした");
            Answer(context, MyMessage::Failed);
            return false;
        }
        return true;  // written after the rest the read is owed
    }
    // Taken now because SetIds overwrites the old IDs in info_.
    const wxString before = wxString::Format("%s/%s", info_.CameraId(), info_.UserId());
    info_.SetIds(Narrow(Message().text[0]), Narrow(Message().text[1]));
    // The whole record is written back, not the two IDs alone, which is why it had to be read
    // first.
    if (Send(context, CameraCommand::SetBasicInfo, info_.bytes).result == 1) {
        // Both IDs before and after: the log tells which camera became which.
        wxLogMessage("%s", prefix + wxString::Format(L"IDを設定しました (%s → %s/%s)", before, Message().text[0],
                                                     Message().text[1]));
        Answer(context, MyMessage::Done);
    } else {
        wxLogMessage("%s", prefix + L"IDを設定できませんでした");
        Answer(context, MyMessage::Failed);
    }
    return false;
}

bool ChangeCameraPassword::RunStep(ConversationContext& context)
{
    const wxString prefix = Record().address.LogPrefix();
    const std::string current = Narrow(Message().text[0]);
    const std::string wanted = Narrow(Message().text[1]);
    // Only a result of 1 counts as done, and either way the conversation ends after this one step.
    if (SendWith(context, current, CameraCommand::ChangePassword, Bytes(wanted)).result == 1) {
        wxLogMessage("%s", prefix + L"パスワードを変更しました");
        Answer(context, MyMessage::Done);
    } else {
        wxLogMessage("%s", prefix + L"パスワードを変更できませんでした");
        Answer(context, MyMessage::Failed);
    }
    return false;
}
