#pragma once
// The camera dialogs' requests, carried out by the USB thread on the camera
// at the requested port: writing a camera ID and user ID, changing the
// camera password. Each is a conversation with the camera; the answer goes
// back to the window with the request.

#include <memory>

#include "camera/SimpleCommands.h"
#include "supervision/Conversation.h"
#include "supervision/MyMessage.h"

// The conversation that carries out a request taken from the queue; none
// when the request is answered at once (no camera at the port, a request
// that is not known), in which case the answer is posted here.
std::unique_ptr<Conversation> TakeRequest(SharedPorts& ports, MyMessage message);

// A request on a camera: its answer is posted when it ends, also when the
// camera leaves before it is carried out.
class RequestConversation : public Conversation {
public:
    RequestConversation(PortRecord& record, UsbDeviceRef device, MyMessage message);
    void Abandon(ConversationContext& context) override;

protected:
    void Answer(ConversationContext& context, std::int32_t result);
    const MyMessage& Message() const { return message_; }

private:
    MyMessage message_;
    bool answered_ = false;
};

// Reads the identity record (tried twice), puts the new IDs in and writes it
// back once.
class WriteCameraIds : public RequestConversation {
public:
    using RequestConversation::RequestConversation;

private:
    bool RunStep(ConversationContext& context) override;

    int attempt_ = 0;
    bool read_ = false;
    BasicInfo info_;
};

// Authenticates with the current password the operator typed and sends the
// new one, once.
class ChangeCameraPassword : public RequestConversation {
public:
    using RequestConversation::RequestConversation;

private:
    bool RunStep(ConversationContext& context) override;
};
