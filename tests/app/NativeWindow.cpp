/*
 * Reaches the X window through the widget's GdkWindow, so the widget must already be realized.
 */
#include "NativeWindow.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/window.h>

void DestroyOnDisplay(wxWindow* window)
{
    GdkWindow* native = gtk_widget_get_window(static_cast<GtkWidget*>(window->GetHandle()));
    Display* display = GDK_WINDOW_XDISPLAY(native);
    XDestroyWindow(display, GDK_WINDOW_XID(native));
    // Sends the buffered request now.
    XFlush(display);
}
