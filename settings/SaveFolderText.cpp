/*
 * Words the message for a save folder that does not exist, adding a hint about network drives when
 * the path's drive letter is missing.
 */
#include "settings/SaveFolderText.h"

#include "platform/PathText.h"
#include "platform/System.h"

wxString InvisibleDriveHint(const wxString& folder)
{
    const std::optional<char> letter = platform::MissingDriveLetter(PathFromText(folder));
    if (!letter)
        return wxString();
    return wxString::Format(L"%c:ドライブはこのアプリケーションから見えません。割り当てたネットワークドライブは、"
                            L"管理者として実行されているアプリケーションには見えません。"
                            L"\\\\サーバー名\\共有名\\フォルダー の形で指定してください",
                            *letter);
}

// The hint goes on a second line; without one the message stays a single line.
wxString MissingSaveFolderText(const wxString& folder)
{
    const wxString hint = InvisibleDriveHint(folder);
    return hint.empty() ? wxString(L"保存先が存在しません") : wxString(L"保存先が存在しません\n") + hint;
}
