#include "camera/CameraSettings.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <wx/arrstr.h>
#include <wx/log.h>

#include "camera/Retry.h"

namespace {

// In these lists a label's place is the value stored in the camera's byte, so reordering entries
// changes what gets written.
constexpr const wchar_t* kResolution[] = {L"2688x1512 30P", L"2560x1440 30P", L"2304x1296 30P",
                                          L"1920x1080 30P", L"1280x720 30P",  L"848x480 30P"};
constexpr const wchar_t* kQuality[] = {L"超高画質", L"高画質", L"標準", L"低画質", L"超低画質"};
constexpr const wchar_t* kSplitTime[] = {L"1分", L"3分", L"5分", L"10分", L"15分", L"30分", L"45分"};
constexpr const wchar_t* kOffOn[] = {L"オフ", L"オン"};
constexpr const wchar_t* kInfrared[] = {L"手動", L"自動"};
constexpr const wchar_t* kWifi[] = {L"オフ", L"オン (STA)", L"オン (AP)"};
constexpr const wchar_t* kCodec[] = {L"H.264", L"H.265"};
constexpr const wchar_t* kVolume[] = {L"0", L"3", L"6", L"9", L"12"};

}  // namespace

// Rows follow the string, not the byte numbers: item 2, the split time, lives in byte 3, while
// byte 2 belongs to item 9, the codec. Each format needs exactly one %s for the label.
const std::array<CameraSetting, kBulkPositions> kCameraSettings = {{
    {0, L"解像度: %s", kResolution},
    {1, L"画質: %s", kQuality},
    {3, L"録画分割時間: %s", kSplitTime},
    {4, L"ループ録画: %s", kOffOn},
    {6, L"赤外線: %s", kInfrared},
    {20, L"手振れ補正: %s", kOffOn},
    {36, L"歪み補正: %s", kOffOn},
    {9, L"GPS: %s", kOffOn},
    {13, L"Wi-Fi: %s", kWifi},
    {2, L"コーデック: %s", kCodec},
    {8, L"音量: %s", kVolume},
}};

wxString SettingLabel(int position, int index)
{
    if (position < 0 || position >= kBulkPositions)
        return L"不明";
    const auto& labels = kCameraSettings[static_cast<std::size_t>(position)].labels;
    if (index < 0 || static_cast<std::size_t>(index) >= labels.size())
        return wxString::Format(L"不明(%d)", index);
    return labels[static_cast<std::size_t>(index)];
}

int SettingValue(const MenuConfig& config, int position)
{
    // The signed cast turns 0x80 to 0xFF into -128 to -1, which CheckSettings rejects. The
    // position is not checked here, so callers must pass 0 to 10.
    return static_cast<std::int8_t>(config.bytes[kCameraSettings[static_cast<std::size_t>(position)].menu_byte]);
}

BulkValues ParseBulkSettings(const wxString& text)
{
    BulkValues values;
    const wxArrayString items = wxSplit(text, ',', '\\');
    for (std::size_t i = 0; i < values.size() && i < items.size(); ++i) {
        const long value = std::strtol(items[i].utf8_str(), nullptr, 10);
        // Where long is wider than int, an oversized number is held at the int limits instead of
        // wrapping to a small value that could pass for a choice.
        values[i] = static_cast<int>(std::clamp<long>(value, std::numeric_limits<int>::min(),
                                                      std::numeric_limits<int>::max()));
    }
    return values;
}

std::optional<int> ConfiguredChoice(const BulkValues& wanted, int position)
{
    if (position < 0 || position >= kBulkPositions)
        return std::nullopt;
    const std::optional<int>& value = wanted[static_cast<std::size_t>(position)];
    const auto& labels = kCameraSettings[static_cast<std::size_t>(position)].labels;
    if (!value || *value < 0 || static_cast<std::size_t>(*value) >= labels.size())
        return std::nullopt;
    return value;
}

SettingsCheck CheckSettings(const MenuConfig& camera, const BulkValues& wanted)
{
    // All eleven bytes are checked before any comparison, so a negative byte blocks the write even
    // at a position with no configured choice.
    for (int position = 0; position < kBulkPositions; ++position)
        if (SettingValue(camera, position) < 0)
            return SettingsCheck::OutOfRange;
    for (int position = 0; position < kBulkPositions; ++position) {
        const std::optional<int> choice = ConfiguredChoice(wanted, position);
        if (choice && *choice != SettingValue(camera, position))
            return SettingsCheck::Differs;
    }
    return SettingsCheck::Unchanged;
}

void ApplySettings(MenuConfig& config, const BulkValues& wanted)
{
    for (int position = 0; position < kBulkPositions; ++position)
        if (const std::optional<int> choice = ConfiguredChoice(wanted, position))
            config.bytes[kCameraSettings[static_cast<std::size_t>(position)].menu_byte] =
                static_cast<std::uint8_t>(*choice);
}

void LogSettings(const MenuConfig& config, const wxString& prefix)
{
    for (int position : kSettingsLogOrder)
        wxLogMessage("%s", prefix + wxString::Format(kCameraSettings[static_cast<std::size_t>(position)].log_format,
                                                     SettingLabel(position, SettingValue(config, position))));
}

SettingsUpdate::SettingsUpdate(BulkValues wanted, SettingsUpdateLines lines)
    : wanted_(std::move(wanted)), lines_(std::move(lines))
{
}

bool SettingsUpdate::Step(const ControlLink& link, std::string_view password, CommandOutcome& sent)
{
    switch (stage_) {
    case Stage::Read: {
        config_ = MenuConfig{};
        sent = ExchangeCommand(link, password, CameraCommand::GetMenuConfig, {}, config_.bytes);
        const bool read = sent.result == 1;
        if (!AttemptOver(attempt_, read))
            return true;
        stage_ = Stage::Over;
        if (!read) {
            outcome_ = SettingsOutcome::NotRead;
            return true;
        }
        switch (CheckSettings(config_, wanted_)) {
        case SettingsCheck::OutOfRange:
            outcome_ = SettingsOutcome::OutOfRange;
            return true;
        case SettingsCheck::Unchanged:
            outcome_ = SettingsOutcome::Unchanged;
            return true;
        case SettingsCheck::Differs:
            break;
        }
        if (!lines_.before_write.empty())
            wxLogMessage("%s", lines_.before_write);
        ApplySettings(config_, wanted_);
        stage_ = Stage::Write;
        return true;
    }
    case Stage::Write: {
        sent = ExchangeCommand(link, password, CameraCommand::SetMenuConfig, config_.bytes, {});
        const bool written = sent.result == 1;
        if (!AttemptOver(attempt_, written))
            return true;
        if (!written) {
            outcome_ = SettingsOutcome::NotWritten;
            stage_ = Stage::Over;
            return true;
        }
        if (!lines_.after_write.empty())
            wxLogMessage("%s", lines_.after_write);
        stage_ = Stage::ReadBack;
        return true;
    }
    case Stage::ReadBack: {
        MenuConfig read_back;
        sent = ExchangeCommand(link, password, CameraCommand::GetMenuConfig, {}, read_back.bytes);
        LogSettings(read_back, lines_.prefix);
        outcome_ = SettingsOutcome::Written;
        stage_ = Stage::Over;
        return true;
    }
    case Stage::Over:
        break;
    }
    sent = {};
    return false;
}
