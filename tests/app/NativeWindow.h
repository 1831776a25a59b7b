#pragma once
// What another program can do to a window on the display, done to one of
// this process's windows (Xlib's macros stay in the source file).

class wxWindow;

// Destroys the top-level window's X window as another client of the X
// server would: the toolkit learns of it only from the server.
void DestroyOnDisplay(wxWindow* window);
