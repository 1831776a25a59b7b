#pragma once
// The operator's persistent settings: the bulk camera settings, how recordings
// are collected, the application password and the suspend suppression. One
// object lives for the whole process; start-up creates and loads it and hands
// the pointer on. Used from the main thread only (the USB thread copies
// bulk_settings once when it starts).
//
// The settings are kept in "config.ini" beside the executable: an INI file
// with one top-level entry "data", the Base64 of the UTF-8 XML document that
// BuildXml produces. The file is always rewritten as a whole, and only when
// that entry changed.

#include <cstdint>
#include <optional>

#include <wx/string.h>

#include "settings/CollectionChoices.h"

class wxMemoryBuffer;

class MyConfig {
public:
    // Sets the defaults and opens config.ini in the executable's folder.
    // With reset, the defaults are written to the file at once. The fields
    // are not read from the file here; call Load.
    explicit MyConfig(bool reset);

    // Same, for config.ini in the given folder, which is created when
    // missing.
    MyConfig(bool reset, const wxString& folder);

    ~MyConfig();
    MyConfig(const MyConfig&) = delete;
    MyConfig& operator=(const MyConfig&) = delete;

    // A config.ini larger than this is refused without being read.
    static constexpr std::uintmax_t kMaxFileSize = 1024 * 1024;

    // Replaces the fields by the stored document; false when there is no
    // valid one (nothing stored, file larger than kMaxFileSize, bad Base64 or
    // UTF-8, malformed XML, root not "config", no version). A plain password
    // from an older file is turned into a hash record at once. Never writes
    // the file.
    bool Load();

    // Writes all fields to the file when its data entry changes; true when
    // the file holds the fields afterwards. A failed write is logged, keeps
    // the previous file and is retried by the next Save.
    bool Save();

    // The XML document of the current fields.
    wxString BuildXml() const;

    // True when the text is the application password (exact, case-sensitive).
    bool CheckPassword(const wxString& text) const;

    // Replaces the password by a new record of the text (fresh salt). The
    // file changes at the next Save. False, with the password unchanged, when
    // no record could be made.
    bool SetPassword(const wxString& text);

    // SetPassword and Save in one: false when the new password could not be
    // stored, and then the previous password stays in force, as config.ini
    // still holds it for the next start.
    bool ChangePassword(const wxString& text);

    // Full path of config.ini.
    wxString ConfigFilePath() const;

    // Format version of the document; "3" is current. After Load it holds the
    // file's version (a version "2" document is migrated to "3").
    wxString version;
    // "はい" or "いいえ"; kept, but nothing acts on it.
    wxString time_sync;
    // Eleven comma-separated choice indices, e.g. "4,2,6,1,1,1,1,0,0,0,1".
    wxString bulk_settings;
    // Absolute folder the recordings are collected into; empty until chosen.
    wxString save_folder;
    // Stored as "コピー" or "移動"; only "移動" reads as move.
    SaveMethod save_method = SaveMethod::Copy;
    // Stored as "スキップ" or "上書き"; only "スキップ" reads as skip.
    SameNamePolicy same_name_policy = SameNamePolicy::Skip;
    // Hash record of the application password (see PasswordRecord.h).
    wxString password;
    // Keeps the system from suspending while the window exists; stored as
    // "はい" or "いいえ", and only "はい" reads as on.
    bool suppress_auto_suspend = true;

private:
    // Reads config.ini into `text` unless it is larger than kMaxFileSize.
    void ReadConfigFile(wxMemoryBuffer& text);

    wxString path_;
    // Size of a config.ini refused as too large, until a Save replaces it.
    std::optional<std::uintmax_t> refused_size_;
    // The data entry as config.ini holds it (read when the store was opened,
    // then as last written); empty when the file holds none.
    std::optional<wxString> stored_data_;
    // The data entry that Load reads: the stored one, or the last saved one
    // even when its write failed.
    std::optional<wxString> data_entry_;
};
