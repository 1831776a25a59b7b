#include "settings/MyConfig.h"

#include <filesystem>
#include <system_error>

#include <wx/buffer.h>
#include <wx/file.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include "platform/PathText.h"
#include "platform/DurableFiles.h"
#include "platform/Files.h"
#include "platform/System.h"
#include "settings/ConfigData.h"
#include "settings/PasswordRecord.h"

namespace {

// Wide literals: a narrow one would be converted with the C locale's
// encoding, which mangles the Japanese names outside a UTF-8 locale.
constexpr const wxChar* kRoot = wxS("config");
constexpr const wxChar* kVersionAttribute = wxS("version");
constexpr const wxChar* kApplication = wxS("アプリケーション");
constexpr const wxChar* kSuppressAutoSuspend = wxS("自動サスペンド抑止");
constexpr const wxChar* kPassword = wxS("パスワード");
constexpr const wxChar* kRecordingFiles = wxS("録画ファイル");
constexpr const wxChar* kSameNamePolicy = wxS("同一ファイル名の扱い");
constexpr const wxChar* kSaveMethod = wxS("保存方法");
constexpr const wxChar* kSaveFolder = wxS("保存先フォルダ");
constexpr const wxChar* kCamera = wxS("カメラ");
constexpr const wxChar* kBulkSettings = wxS("一括設定");
constexpr const wxChar* kTimeSync = wxS("時刻同期");

constexpr const wxChar* kDataKey = wxS("data");
// Default of the data entry's read; stands for "nothing stored".
constexpr const wxChar* kAbsent = wxS("DEADBEEF");
constexpr const wxChar* kDefaultPassword = wxS("418350");

// The stored texts of the typed settings.
constexpr const wxChar* kCopyText = wxS("コピー");
constexpr const wxChar* kMoveText = wxS("移動");
constexpr const wxChar* kSkipText = wxS("スキップ");
constexpr const wxChar* kOverwriteText = wxS("上書き");
constexpr const wxChar* kYesText = wxS("はい");
constexpr const wxChar* kNoText = wxS("いいえ");

wxString FolderOfExecutable()
{
    return wxString(platform::ExecutableFolder().c_str(), *wxConvFileName);
}

wxXmlNode* AddElement(wxXmlNode* parent, const wxString& name)
{
    auto* element = new wxXmlNode(wxXML_ELEMENT_NODE, name);
    parent->AddChild(element);  // appends; the wxXmlNode(parent, ...) ctor would prepend
    return element;
}

void AddSetting(wxXmlNode* parent, const wxString& name, const wxString& value)
{
    // Always one text child, even for an empty value: wx writes an element
    // with a child as "<x></x>" and only a childless one as "<x/>".
    AddElement(parent, name)->AddChild(new wxXmlNode(wxXML_TEXT_NODE, wxString(), value));
}

// Content of the element's first text or CDATA child; empty when it has none.
wxString TextOf(const wxXmlNode* element)
{
    for (const wxXmlNode* child = element->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() == wxXML_TEXT_NODE || child->GetType() == wxXML_CDATA_SECTION_NODE)
            return child->GetContent();
    }
    return wxString();
}

bool IsElement(const wxXmlNode* node, const wxChar* name)
{
    return node->GetType() == wxXML_ELEMENT_NODE && node->GetName() == name;
}

}  // namespace

MyConfig::MyConfig(bool reset) : MyConfig(reset, FolderOfExecutable()) {}

MyConfig::MyConfig(bool reset, const wxString& folder)
    : version(wxS("3")),
      time_sync(wxS("いいえ")),
      bulk_settings(wxS("4,2,6,1,1,1,1,0,0,0,1")),
      save_folder(),
      password(MakePasswordRecord(kDefaultPassword))
{
    // A relative folder is taken against the working folder.
    wxFileName file(folder, wxS("config"), wxS("ini"));
    file.MakeAbsolute();
    path_ = file.GetFullPath();

    // A failure is logged by wxWidgets; the store goes on and the later read
    // or write of the file fails in turn.
    if (!platform::IsDirectory(PathFromText(file.GetPath())))
        platform::MakeDirectories(PathFromText(file.GetPath()));

    // config.ini is read here and written by Save; wxFileConfig only parses
    // and produces the INI text.
    wxMemoryBuffer text;
    ReadConfigFile(text);
    {
        // Lines that are not entries of the INI format would each leave a
        // line in the log; the data entry alone decides (Load).
        wxLogNull quiet;
        wxMemoryInputStream stream(text.GetData(), text.GetDataLen());
        wxFileConfig ini(stream, wxConvUTF8);
        // The data entry verbatim, without expanding "$NAME" or "%NAME%".
        ini.SetExpandEnvVars(false);
        if (wxString stored; ini.Read(kDataKey, &stored))
            stored_data_ = stored;
    }
    data_entry_ = stored_data_;

    if (reset)
        Save();
}

MyConfig::~MyConfig() = default;

void MyConfig::ReadConfigFile(wxMemoryBuffer& text)
{
    // A file larger than any configuration is not read at all: parsing a file
    // of many megabytes takes seconds and gigabytes. Load refuses it.
    std::error_code error;
    const platform::EntryStatus file = platform::Examine(PathFromText(path_), error);
    if (error || file.type != std::filesystem::file_type::regular)
        return;  // no file (or none that can be examined): nothing stored
    const std::uintmax_t size = file.size;
    if (size > kMaxFileSize) {
        refused_size_ = size;
        return;
    }
    wxFile in;  // reports its own errors to the log
    if (!in.Open(SystemText(path_)))
        return;
    // One byte more than allowed tells a file that grew since its size was
    // taken.
    const size_t wanted = kMaxFileSize + 1;
    const ssize_t got = in.Read(text.GetWriteBuf(wanted), wanted);
    text.UngetWriteBuf(got > 0 ? static_cast<size_t>(got) : 0);
    if (text.GetDataLen() > kMaxFileSize) {
        refused_size_ = text.GetDataLen();
        text.SetDataLen(0);
    }
}

wxString MyConfig::ConfigFilePath() const
{
    return path_;
}

bool MyConfig::Load()
{
    if (refused_size_) {
        wxLogMessage(wxS("設定ファイルが大きすぎます (%llu バイト)"), static_cast<unsigned long long>(*refused_size_));
        return false;
    }
    const wxString value = data_entry_.value_or(kAbsent);
    if (value == kAbsent) {
        wxLogMessage(wxS("設定データが存在しません"));
        return false;
    }

    wxString text;
    if (!DecodeConfigData(value, text))
        return false;

    wxXmlDocument document;
    {
        // A malformed document must not leave parser errors in the log.
        wxLogNull quiet;
        const wxScopedCharBuffer utf8 = text.utf8_str();
        wxMemoryInputStream stream(utf8.data(), utf8.length());
        if (!document.Load(stream, wxS("UTF-8")))
            return false;
    }

    const wxXmlNode* root = document.GetRoot();
    if (!root || root->GetName() != kRoot)
        return false;
    const wxString stored_version = root->GetAttribute(kVersionAttribute, wxString());
    if (stored_version.empty())
        return false;
    version = stored_version;

    // Elements may come in any order; unknown ones are skipped at every level,
    // and a missing one leaves its field as it is.
    for (const wxXmlNode* section = root->GetChildren(); section; section = section->GetNext()) {
        if (IsElement(section, kCamera)) {
            for (const wxXmlNode* e = section->GetChildren(); e; e = e->GetNext()) {
                if (IsElement(e, kTimeSync)) {
                    time_sync = TextOf(e);
                } else if (IsElement(e, kBulkSettings)) {
                    bulk_settings = TextOf(e);
                    // Version 2 knew positions 0 to 8; codec and volume were
                    // added in version 3 with the indices 0 and 1 as defaults.
                    if (version == wxS("2")) {
                        version = wxS("3");
                        bulk_settings += wxS(",0,1");
                    }
                }
            }
        } else if (IsElement(section, kApplication)) {
            for (const wxXmlNode* e = section->GetChildren(); e; e = e->GetNext()) {
                if (IsElement(e, kPassword)) {
                    password = TextOf(e);
                } else if (IsElement(e, kSuppressAutoSuspend)) {
                    suppress_auto_suspend = TextOf(e) == kYesText;
                } else if (IsElement(e, kRecordingFiles)) {
                    for (const wxXmlNode* f = e->GetChildren(); f; f = f->GetNext()) {
                        if (IsElement(f, kSaveFolder))
                            save_folder = TextOf(f);
                        else if (IsElement(f, kSaveMethod))
                            save_method = TextOf(f) == kMoveText ? SaveMethod::Move : SaveMethod::Copy;
                        else if (IsElement(f, kSameNamePolicy))
                            same_name_policy =
                                TextOf(f) == kSkipText ? SameNamePolicy::Skip : SameNamePolicy::Overwrite;
                    }
                }
            }
        }
    }

    // Older versions stored the password itself. Hash it now, so that the
    // next Save no longer writes it in plain text.
    if (!IsPasswordRecord(password)) {
        const wxString record = MakePasswordRecord(password);
        if (record.empty())
            return false;
        password = record;
    }
    return true;
}

bool MyConfig::Save()
{
    const wxString data = EncodeConfigData(BuildXml());
    data_entry_ = data;
    if (stored_data_ == data)
        return true;

    // The INI text is produced by wxFileConfig, but the file is replaced here:
    // wxTempFile::Commit removes config.ini before it renames the new file
    // onto it and never syncs, so a crash at the wrong moment would leave no
    // configuration at all. Instead the new text goes to a temporary file in
    // the same folder, is synced to disk and then renamed over config.ini in
    // one step. On any failure config.ini keeps its previous content. The
    // new text holds the data entry alone, whatever else a hand-edited file
    // held.
    wxMemoryOutputStream text;
    {
        wxMemoryInputStream nothing(nullptr, 0);
        wxFileConfig ini(nothing, wxConvUTF8);
        ini.Write(kDataKey, data);
        if (!ini.Save(text, wxConvUTF8))
            return false;
    }
    const wxStreamBuffer* buffer = text.GetOutputStreamBuffer();
    const size_t size = text.GetSize();

    const wxString temporary = path_ + wxS(".new");
    {
        wxFile out;  // reports its own errors to the log
        if (!out.Create(SystemText(temporary), true))
            return false;
        if (out.Write(buffer->GetBufferStart(), size) != size || !out.Flush()) {
            wxLogError(_("can't write to file '%s'"), temporary);
            out.Close();
            std::error_code ignored;
            platform::RemoveFile(PathFromText(temporary), ignored);
            return false;
        }
    }
    std::error_code error;
    if (!platform::RenameReplacing(PathFromText(temporary), PathFromText(path_), error)) {
        wxLogError(_("File '%s' couldn't be renamed '%s'"), temporary, path_);
        std::error_code ignored;
        platform::RemoveFile(PathFromText(temporary), ignored);
        return false;
    }
    stored_data_ = data;
    refused_size_.reset();
    return true;
}

wxString MyConfig::BuildXml() const
{
    auto* root = new wxXmlNode(wxXML_ELEMENT_NODE, kRoot);
    root->AddAttribute(kVersionAttribute, version);

    wxXmlNode* application = AddElement(root, kApplication);
    AddSetting(application, kSuppressAutoSuspend, suppress_auto_suspend ? kYesText : kNoText);
    AddSetting(application, kPassword, password);
    wxXmlNode* recording = AddElement(application, kRecordingFiles);
    AddSetting(recording, kSameNamePolicy,
               same_name_policy == SameNamePolicy::Skip ? kSkipText : kOverwriteText);
    AddSetting(recording, kSaveMethod, save_method == SaveMethod::Move ? kMoveText : kCopyText);
    AddSetting(recording, kSaveFolder, save_folder);

    wxXmlNode* camera = AddElement(root, kCamera);
    AddSetting(camera, kBulkSettings, bulk_settings);
    AddSetting(camera, kTimeSync, time_sync);

    wxXmlDocument document;
    document.SetVersion(wxS("1.0"));
    document.SetFileEncoding(wxS("UTF-8"));
    document.SetFileType(wxTextFileType_Unix);  // "\n" line ends on every platform
    document.SetRoot(root);

    wxMemoryOutputStream stream;
    document.Save(stream, 2);
    const wxStreamBuffer* buffer = stream.GetOutputStreamBuffer();
    return wxString::FromUTF8(static_cast<const char*>(buffer->GetBufferStart()),
                              static_cast<size_t>(stream.GetLength()));
}

bool MyConfig::CheckPassword(const wxString& text) const
{
    return VerifyPasswordRecord(text, password);
}

bool MyConfig::SetPassword(const wxString& text)
{
    const wxString record = MakePasswordRecord(text);
    if (record.empty())
        return false;
    password = record;
    return true;
}

bool MyConfig::ChangePassword(const wxString& text)
{
    // A password that only this run knew would lock the operator out at the
    // next start, so an unstored one is not kept in force either.
    const wxString previous = password;
    if (!SetPassword(text))
        return false;
    if (Save())
        return true;
    password = previous;
    return false;
}
