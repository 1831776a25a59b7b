#pragma once
// A conversation of the USB thread with one camera: the check of a new
// camera, the switch to mass-storage mode, the return from it, the hold, a
// window request. It is a series of explicit steps; a step sends at most one
// command (or does table work) and says how long the camera is to rest
// before the next one. The USB thread runs every step that is due and serves
// other cameras while one rests: it never sleeps through a camera's rest
// while another camera has a step due. Each camera still sees its own
// commands one at a time with every rest the protocol asks for.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <wx/string.h>

#include "camera/CameraSettings.h"
#include "camera/Clock.h"
#include "camera/Services.h"
#include "camera/ControlChannel.h"
#include "camera/Retry.h"
#include "supervision/ModeSwitchTurn.h"
#include "supervision/PortLifecycle.h"
#include "supervision/UsbDeviceRef.h"

class Conversation;
class PortRecord;
struct SharedPorts;
struct UsbLocation;

// What the USB thread does for a conversation.
class PortActions {
public:
    virtual ~PortActions() = default;
    // Commits what happened at the record's port, reports it and carries out
    // what the USB thread carries out itself: the removal of the record, the
    // check of the camera there anew (with `camera`, the device now at the
    // port), the records held as duplicates of one that goes. The record
    // must not be touched after a step that removes it.
    virtual PortStep Happened(PortRecord& record, PortHappening what, const wxString& text = wxString(),
                              const wxString& detail = wxString(), libusb_device* camera = nullptr) = 0;
    // The device is on the bus now (the device list is read anew).
    virtual bool DeviceOnBus(libusb_device* device) = 0;
};

struct ConversationContext {
    SharedPorts& ports;
    PortActions& actions;
    const std::string& password;
    const BulkValues& bulk;
    ModeSwitchTurn& mode_switch;
    // The clock the rests are taken on, the timing table, the devices.
    const Services& services;
    // The USB library context the camera exchanges run on.
    libusb_context* usb = nullptr;
};

// What a conversation asks for after a step.
struct NextStep {
    bool over = false;
    std::chrono::milliseconds rest{0};   // owed to the camera before the next step
    std::chrono::milliseconds retry{0};  // the thread looks again after this (a turn was not free)
};

class Conversation {
public:
    // A conversation about `record`, with the camera's device `device`. An
    // open handle of that device may be handed on from the conversation
    // before.
    Conversation(PortRecord& record, UsbDeviceRef device, std::unique_ptr<UsbHandle> handle = nullptr);
    virtual ~Conversation();
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    PortRecord& Record() const { return record_; }
    libusb_device* Device() const { return device_.get(); }

    // Runs the step that is due.
    NextStep Step(ConversationContext& context);
    // The conversation that goes on where this one is over, if any.
    std::unique_ptr<Conversation> TakeFollowUp() { return std::move(follow_up_); }
    // The conversation ends without its last steps: its record went, or the
    // thread ends.
    virtual void Abandon(ConversationContext& context) { (void)context; }
    // True for a conversation that runs to its end when the thread ends: the
    // LED that shows a camera's outcome, a command or two.
    virtual bool FinishesWhenTheThreadEnds() const { return false; }

protected:
    // One step; false when the conversation is over.
    virtual bool RunStep(ConversationContext& context) = 0;

    // One authenticated command on the camera; the rest it is owed after it
    // is taken before the next step.
    CommandOutcome Send(ConversationContext& context, CameraCommand command,
                        std::span<const std::uint8_t> payload = {}, std::span<std::uint8_t> answer = {});
    // A command authenticated with another password (a window request).
    CommandOutcome SendWith(ConversationContext& context, std::string_view password, CameraCommand command,
                            std::span<const std::uint8_t> payload = {}, std::span<std::uint8_t> answer = {});
    // The retry rule of camera commands (Retry.h) for a step that sends one:
    // true when the step is done with, false when it is to be sent again
    // after its rest.
    static bool AttemptsOver(int& attempt, bool succeeded) { return AttemptOver(attempt, succeeded); }
    // The command pause after a command sent outside Send().
    void Owe(ConversationContext& context, const CommandOutcome& sent);
    // The open device (opened at the first command) on the context's USB
    // library context, for an exchange sent outside Send().
    ControlLink Link(ConversationContext& context);
    // A rest of the camera's own before the next step (besides the command
    // pauses).
    void RestFor(std::chrono::milliseconds duration) { next_.rest += duration; }
    // Looks again after a while: something this step needs is not free.
    void RetryAfter(std::chrono::milliseconds duration) { next_.retry = duration; }
    // Goes on with `next` once this conversation is over.
    void Then(std::unique_ptr<Conversation> next) { follow_up_ = std::move(next); }
    // The open device (opened at the first command); null when it cannot be
    // opened, and every command then fails.
    libusb_device_handle* Handle();
    std::unique_ptr<UsbHandle> TakeHandle() { return std::move(handle_); }
    UsbDeviceRef DeviceRef() const { return device_; }

private:
    PortRecord& record_;
    UsbDeviceRef device_;
    std::unique_ptr<UsbHandle> handle_;
    std::unique_ptr<Conversation> follow_up_;
    NextStep next_;
};
