#pragma once
// The conversations of the port lifecycle with a camera in simple mode. Each
// runs its camera's commands in the order they always ran, with every rest
// the protocol asks for; what the answers mean for the port is the port
// lifecycle's to say (PortLifecycle.h).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "camera/CameraSettings.h"
#include "camera/SimpleCommands.h"
#include "supervision/Conversation.h"

// The check of a camera docked in simple mode, whose record is in
// Detected: its identity (firmware, camera ID, IDs usable as folder names,
// no other docked camera with the same IDs), its folder below the save
// folder, its clock, its recording settings; then the switch to
// mass-storage mode. A camera that cannot go on is held.
class CheckNewCamera : public Conversation {
public:
    CheckNewCamera(PortRecord& record, UsbDeviceRef device);

private:
    enum class Stage { ReadIdentity, Judge, WaitForFolder, WaitForSecond, SetClock, Settings };

    bool RunStep(ConversationContext& context) override;
    bool Judge(ConversationContext& context);
    // The camera's folder below the save folder, once the save folder is
    // there.
    bool MakeFolder(ConversationContext& context);
    // Holds the camera: the port shows why and the camera's LED says so.
    bool Hold(ConversationContext& context, PortHappening why, const wxString& text,
              const wxString& detail = wxString());
    // One step of the settings update; then the switch.
    bool UpdateSettings(ConversationContext& context);

    Stage stage_ = Stage::ReadIdentity;
    int attempt_ = 0;
    bool read_ = false;
    BasicInfo info_;
    wxString identity_;           // the identity text of accepted IDs
    std::filesystem::path folder_;  // the camera's folder
    std::optional<SettingsUpdate> settings_;
};

// The switch of a camera to mass-storage mode, when a drive letter is free
// for it: with the turn to change a camera's mode, SetMSDC (tried twice) and
// the rest after it.
class SwitchToMsc : public Conversation {
public:
    SwitchToMsc(PortRecord& record, UsbDeviceRef device, std::unique_ptr<UsbHandle> handle = nullptr);
    ~SwitchToMsc() override;
    void Abandon(ConversationContext& context) override;

private:
    enum class Stage { TakeTurn, Command, GiveTurn };

    bool RunStep(ConversationContext& context) override;
    bool DriveLetterFreeFor(ConversationContext& context);
    void Command(ConversationContext& context);

    Stage stage_ = Stage::TakeTurn;
    int attempt_ = 0;
    ModeSwitchTurn* turn_ = nullptr;
};

// A camera back in simple mode where its record expects it: asked who it is,
// then welcomed back (or, when it is another camera, checked from the start).
class ReturnFromMsc : public Conversation {
public:
    ReturnFromMsc(PortRecord& record, UsbDeviceRef device);

private:
    bool RunStep(ConversationContext& context) override;

    int attempt_ = 0;
    bool read_ = false;
    BasicInfo info_;
};

// Sets the camera's LED (tried twice): 0x35 holds it, 0x33 says it is back
// from mass-storage mode.
class SetCameraLed : public Conversation {
public:
    SetCameraLed(PortRecord& record, UsbDeviceRef device, std::unique_ptr<UsbHandle> handle, std::uint8_t code);

    bool FinishesWhenTheThreadEnds() const override { return true; }

private:
    bool RunStep(ConversationContext& context) override;

    std::uint8_t code_;
    int attempt_ = 0;
};
