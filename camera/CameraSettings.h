#pragma once
// The eleven recording settings that the operator sets in bulk for every
// camera: where each lives in MenuConfig, its choices with their labels and
// its log line; the bulk-settings string; and the read-modify-write that
// brings a camera's settings to the configured values.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <wx/string.h>

#include "camera/ControlChannel.h"
#include "camera/SimpleCommands.h"

struct libusb_device_handle;

inline constexpr int kBulkPositions = 11;

// One setting, described at its position in the bulk-settings string.
struct CameraSetting {
    std::size_t menu_byte;                 // byte of MenuConfig holding the choice index
    const wchar_t* log_format;             // log line with the choice's label for %s
    std::span<const wchar_t* const> labels;  // choice index -> label
};

// By bulk position: resolution, image quality, split time, loop recording,
// infrared, stabilisation, distortion correction, GPS, Wi-Fi, codec, volume.
extern const std::array<CameraSetting, kBulkPositions> kCameraSettings;

// Bulk positions in the order the settings are logged after a write:
// resolution, quality, codec, split time, loop recording, infrared,
// stabilisation, distortion correction, volume, GPS, Wi-Fi.
inline constexpr std::array<int, kBulkPositions> kSettingsLogOrder = {0, 1, 9, 2, 3, 4, 5, 6, 10, 7, 8};

// Label of a choice; an index outside the setting's list gives "不明(<index>)"
// (unknown), an unknown position "不明".
wxString SettingLabel(int position, int index);

// The choice index a camera holds for a setting (signed; negative means out
// of range).
int SettingValue(const MenuConfig& config, int position);

// Configured value per bulk position as the string gives it; empty where the
// string has no item. Only a value that names a choice of its setting is ever
// written into a camera (ConfiguredChoice).
using BulkValues = std::array<std::optional<int>, kBulkPositions>;

// Splits the bulk-settings string at "," ("\" escapes a comma) and converts
// each item like strtol: leading white space, an optional sign, decimal
// digits; an item without digits is 0. Items beyond the eleventh are ignored.
BulkValues ParseBulkSettings(const wxString& text);

// The choice to put into the camera at a position: the configured index when
// it names one of the setting's choices. None for a position the string does
// not give, a choice left unselected (-1) or an index beyond the setting's
// list: the camera keeps its own value there.
std::optional<int> ConfiguredChoice(const BulkValues& wanted, int position);

enum class SettingsCheck {
    OutOfRange,  // a setting byte of the camera is negative (0x80 or above)
    Unchanged,   // every configured choice equals the camera's
    Differs,
};

// Compares only the positions with a configured choice (ConfiguredChoice).
SettingsCheck CheckSettings(const MenuConfig& camera, const BulkValues& wanted);

// Puts the configured choices into their bytes; every other byte stays.
void ApplySettings(MenuConfig& config, const BulkValues& wanted);

// Logs the eleven settings with their labels in kSettingsLogOrder.
// `prefix` begins every line (the port's "[1:3] ").
void LogSettings(const MenuConfig& config, const wxString& prefix = wxString());

enum class SettingsOutcome {
    NotRead,     // GetMenuConfig failed
    OutOfRange,  // nothing written
    Unchanged,   // nothing written
    NotWritten,  // SetMenuConfig failed
    Written,     // written, read back and logged
};

// Log lines of the caller that belong inside the update.
struct SettingsUpdateLines {
    wxString before_write;  // logged just before the first write attempt
    wxString after_write;   // logged after a successful write, before the settings
    wxString prefix;        // begins each line of the settings read back
};

// The settings update of a camera, one command at a time: reads the camera's
// settings and, when they are in range and differ from `wanted`, writes them
// with the configured values put in; after a successful write reads them
// back and logs them. GetMenuConfig and SetMenuConfig are each tried as the
// retry rule says (Retry.h); the read-back is tried once and its result is
// not looked at. The caller owes the camera the command pause after every
// command that passed the authentication, before the next step.
class SettingsUpdate {
public:
    SettingsUpdate(BulkValues wanted, SettingsUpdateLines lines = {});

    // Sends the next command; what it came to is in `sent`. False once the
    // update is over (nothing sent).
    bool Step(const ControlLink& link, std::string_view password, CommandOutcome& sent);
    // How it ended; meaningful once Step returned false.
    SettingsOutcome Outcome() const { return outcome_; }

private:
    enum class Stage { Read, Write, ReadBack, Over };

    BulkValues wanted_;
    SettingsUpdateLines lines_;
    Stage stage_ = Stage::Read;
    int attempt_ = 0;
    MenuConfig config_;
    SettingsOutcome outcome_ = SettingsOutcome::NotRead;
};
