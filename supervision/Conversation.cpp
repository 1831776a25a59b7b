/*
 * Runs one step of a conversation at a time and gathers in next_ the rest the camera is owed
 * afterwards. Commands go through Link(), which opens the device when needed, and Owe() then adds
 * their pause.
 */
#include "supervision/Conversation.h"

#include <algorithm>


Conversation::Conversation(PortRecord& record, UsbDeviceRef device, std::unique_ptr<UsbHandle> handle)
    : record_(record), device_(std::move(device)), handle_(std::move(handle))
{
}

Conversation::~Conversation() = default;

NextStep Conversation::Step(ConversationContext& context)
{
    // Cleared first, so a rest or retry asked for by the previous step is not taken twice.
    next_ = {};
    next_.over = !RunStep(context);
    return next_;
}

libusb_device_handle* Conversation::Handle()
{
    // Tests for the handle object, not for an open device: after a failed open the object stays,
    // and later calls return its null without trying again.
    if (!handle_)
        handle_ = std::make_unique<UsbHandle>(device_.get());
    return handle_->get();
}

CommandOutcome Conversation::Send(ConversationContext& context, CameraCommand command,
                                  std::span<const std::uint8_t> payload, std::span<std::uint8_t> answer)
{
    return SendWith(context, context.password, command, payload, answer);
}

CommandOutcome Conversation::SendWith(ConversationContext& context, std::string_view password,
                                      CameraCommand command, std::span<const std::uint8_t> payload,
                                      std::span<std::uint8_t> answer)
{
    const CommandOutcome outcome = ExchangeCommand(Link(context), password, command, payload, answer);
    Owe(context, outcome);
    return outcome;
}

ControlLink Conversation::Link(ConversationContext& context)
{
    return {Handle(), context.usb, context.services.timing.control_in_timeout};
}

void Conversation::Owe(ConversationContext& context, const CommandOutcome& sent)
{
    if (sent.authenticated)
        next_.rest += context.services.timing.command_pause;
}
