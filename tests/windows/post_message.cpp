// What another program can do to the application's main window on Windows:
// post it a message. The system refuses DestroyWindow on another process's
// window, but WM_DESTROY itself can be posted.
//
//   post_message.exe <window title> destroy
//
// Exit status 0 once the message is posted; 1 without such a window.

#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3 || std::wcscmp(argv[2], L"destroy") != 0)
        return 2;
    HWND window = FindWindowW(nullptr, argv[1]);
    if (!window)
        return 1;
    return PostMessageW(window, WM_DESTROY, 0, 0) ? 0 : 1;
}
