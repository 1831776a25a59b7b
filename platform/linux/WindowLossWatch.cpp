// GTK on X11. When another client of the X server destroys a top-level
// window, GTK emits "destroy-event" on its widget and, unless a handler
// returns TRUE, destroys the widget and all its children, which the toolkit's
// window objects go on using. The watch returns TRUE and reports the loss
// instead; the widgets go when the window is destroyed.
//
// Until GTK has read the server's notice, it may still send requests about
// the window (a repaint, with the pixmaps and pictures made for it), which
// the server answers with errors; GTK's handler for X errors ends the process
// at once, before the workers have ended. Once the notice has come off the
// wire the process is ending, and X errors are dropped.

#include "platform/System.h"

#include <algorithm>
#include <vector>

#include <wx/window.h>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlibint.h>
#include <gdk/gdkx.h>
#endif

namespace platform {

struct WindowLossWatch::Impl {
    std::function<void()> lost;
    GtkWidget* widget = nullptr;  // cleared by GObject should the widget go first
    gulong handler = 0;

    static gboolean OnDestroyEvent(GtkWidget*, GdkEvent* event, gpointer data);
};

namespace {

#ifdef GDK_WINDOWING_X11
// Main thread only: GTK reads the X connection there, and the watches are
// made and ended there. The watches' widget pointers, by address: GObject
// clears them should a widget go first.
std::vector<GtkWidget* const*> watched;
// Set when the server told of a watched window's destruction: the process is
// ending then, and GTK may still send requests about that window and about
// what it was making for it until it has caught up.
bool window_lost = false;

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);
using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);
WireToEvent next_destroy_notify = nullptr;
WireToError next_error[256] = {};

XID TopLevelXid(GtkWidget* widget)
{
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    return window && GDK_IS_X11_WINDOW(window) ? GDK_WINDOW_XID(window) : 0;
}

// Xlib's hooks for events and errors read off the wire, in the order the
// server sent them and ahead of GTK's handling (GTK swaps its error handlers
// in and out around its own calls). An error hook returning False drops the
// error. No request to the server in here.
Bool SeeDestroyNotify(Display* display, XEvent* event, xEvent* wire)
{
    const Bool queued = next_destroy_notify ? next_destroy_notify(display, event, wire) : True;
    const XID destroyed = event->xdestroywindow.window;
    if (std::any_of(watched.begin(), watched.end(), [&](GtkWidget* const* w) { return TopLevelXid(*w) == destroyed; }))
        window_lost = true;
    return queued;
}

Bool DropErrorsAfterLoss(Display* display, XErrorEvent* error, xError* wire)
{
    if (window_lost)
        return False;
    const WireToError next = next_error[error->error_code];
    return next ? next(display, error, wire) : True;
}

// Once per process, for the display GTK uses.
void HookDisplayOnce()
{
    static bool installed = false;
    GdkDisplay* display = gdk_display_get_default();
    if (installed || !display || !GDK_IS_X11_DISPLAY(display))
        return;
    installed = true;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    next_destroy_notify = XESetWireToEvent(xdisplay, DestroyNotify, &SeeDestroyNotify);
    for (int code = 1; code < 256; ++code)
        next_error[code] = XESetWireToError(xdisplay, code, &DropErrorsAfterLoss);
}
#endif

}  // namespace

gboolean WindowLossWatch::Impl::OnDestroyEvent(GtkWidget*, GdkEvent*, gpointer data)
{
    static_cast<Impl*>(data)->lost();
    return TRUE;
}

WindowLossWatch::WindowLossWatch(wxWindow* window, std::function<void()> lost) : impl_(std::make_unique<Impl>())
{
    impl_->lost = std::move(lost);
    impl_->widget = static_cast<GtkWidget*>(window->GetHandle());
    if (!impl_->widget)
        return;
    g_object_add_weak_pointer(G_OBJECT(impl_->widget), reinterpret_cast<gpointer*>(&impl_->widget));
    impl_->handler = g_signal_connect(impl_->widget, "destroy-event", G_CALLBACK(&Impl::OnDestroyEvent), impl_.get());
#ifdef GDK_WINDOWING_X11
    HookDisplayOnce();
    watched.push_back(&impl_->widget);
#endif
}

WindowLossWatch::~WindowLossWatch()
{
#ifdef GDK_WINDOWING_X11
    watched.erase(std::remove(watched.begin(), watched.end(), &impl_->widget), watched.end());
#endif
    if (impl_->widget) {
        g_signal_handler_disconnect(impl_->widget, impl_->handler);
        g_object_remove_weak_pointer(G_OBJECT(impl_->widget), reinterpret_cast<gpointer*>(&impl_->widget));
    }
}

}  // namespace platform
