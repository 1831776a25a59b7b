#include "supervision/Conversation.h"

#include <algorithm>

#include "camera/Timing.h"

Conversation::Conversation(PortRecord& record, UsbDeviceRef device, std::unique_ptr<UsbHandle> handle)
    : record_(record), device_(std::move(device)), handle_(std::move(handle))
{
}

Conversation::~Conversation() = default;

NextStep Conversation::Step(ConversationContext& context)
{
    next_ = {};
    next_.over = !RunStep(context);
    return next_;
}

libusb_device_handle* Conversation::Handle()
{
    if (!handle_)
        handle_ = std::make_unique<UsbHandle>(device_.get());
    return handle_->get();
}

CommandOutcome Conversation::Send(ConversationContext& context, CameraCommand command,
                                  std::span<const std::uint8_t> payload, std::span<std::uint8_t> answer)
{
    return SendWith(context.password, command, payload, answer);
}

CommandOutcome Conversation::SendWith(std::string_view password, CameraCommand command,
                                      std::span<const std::uint8_t> payload, std::span<std::uint8_t> answer)
{
    const CommandOutcome outcome = ExchangeCommand(Handle(), password, command, payload, answer);
    Owe(outcome);
    return outcome;
}

void Conversation::Owe(const CommandOutcome& sent)
{
    if (sent.authenticated)
        next_.rest += Timing.command_pause;
}
