// The UI backend on the host's display: GTK 3 windows without decorations (the layouts draw their
// own caption), painted by the cairo painter. Every cross-thread task goes through g_idle_add so
// that posted tasks keep their order (g_main_context_invoke would overtake pending idles).
// Part of the toolkit module, which reaches nothing of the platform layer's state: what it needs
// (the machine root, the program's resources) comes with the call that makes the backend.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <map>
#include <thread>

#include "platform/ui/toolkit/cairo_painter_linux.h"
#include "platform/ui/toolkit/toolkit_module.h"
#include "platform/ui/window_backend.h"
#include "platform/ui/window_finder.h"

namespace platform::ui {
namespace {

// Turns GTK signals on an undecorated window into WindowEvents calls, and runs posted tasks,
// timers and the folder dialog on GLib's default main loop. The exported function at the end opens
// the X display and makes the backend, the backend makes the windows, and each window hands itself
// to its static signal handlers as user data. Invalidate only queues an area: the painter is made
// later, when the loop delivers the draw signal. Post is the one call made for other threads; the
// timer map and the windows have no lock and belong to the thread that runs the loop.
class GtkNativeWindow : public NativeWindow {
 public:
  // The order matters: the class is set before the window is realized, and realizing creates the X
  // window that the handle, the event filter and the machine property need. The window stays
  // hidden until Show.
  GtkNativeWindow(const WindowParams& params, WindowEvents* events, const std::string& machine_root,
                  ZenvoraResourceFinder find_resource)
      : events_(events),
        find_resource_(find_resource),
        width_(params.width),
        height_(params.height),
        round_corner_(params.round_corner) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK holds its own reference to a toplevel window. This one is ours, so window_ stays a valid
    // pointer until the destructor gives it back.
    g_object_ref_sink(window_);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_title(GTK_WINDOW(window_), params.title.c_str());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // The X11 class is the window class name, so FindTopLevelWindow finds it as FindWindow would.
    gtk_window_set_wmclass(GTK_WINDOW(window_), params.class_name.c_str(),
                           params.class_name.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_default_size(GTK_WINDOW(window_), width_, height_);
    // A window that is not resizable takes its size from the size request, so the default size
    // alone would not hold it. Resize sets the request for the same reason.
    gtk_widget_set_size_request(window_, width_, height_);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    if (params.owner) {
      // The cast holds only for an owner made by this same backend.
      auto* owner = static_cast<GtkNativeWindow*>(params.owner);
      gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(owner->window_));
    }
    area_ = gtk_drawing_area_new();
    // A drawing area does not ask for pointer events by itself; without this mask the motion,
    // leave and button handlers below would not be called.
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
    gtk_container_add(GTK_CONTAINER(window_), area_);
    g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(area_, "leave-notify-event", G_CALLBACK(OnLeave), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(OnPress), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(OnRelease), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
    // Creates the X window without showing it, so that its id is known when the constructor
    // returns.
    gtk_widget_realize(window_);
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (GDK_IS_X11_WINDOW(gdk_window)) {
      // Stays 0 when the window is not an X11 one.
      handle_ = gdk_x11_window_get_xid(gdk_window);
      // Names the machine, so that a lookup by class finds only this machine's windows.
      gdk_window_add_filter(gdk_window, OnXEvent, this);
      const std::string& root = machine_root;
      // The root is stored as bytes with an explicit length and no closing null, so a reader has
      // to go by the property's length.
      gdk_property_change(gdk_window, gdk_atom_intern_static_string(kMachineProperty),
                          gdk_atom_intern_static_string("UTF8_STRING"), 8, GDK_PROP_MODE_REPLACE,
                          reinterpret_cast<const guchar*>(root.data()),
                          static_cast<int>(root.size()));
    }
    ApplyShape();
    // Other processes look the window up by its class and machine at once: send them now.
    gdk_display_flush(gtk_widget_get_display(window_));
  }

  ~GtkNativeWindow() override {
    // Destroying closes the window and drops GTK's reference; the object itself lives on until our
    // reference goes on the next line.
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }

  WindowHandle Handle() const override { return handle_; }
  GtkWindow* Widget() const { return GTK_WINDOW(window_); }
  void Show(bool visible) override {
    if (visible) {
      // The drawing area is never shown on its own, so the children have to be shown along with
      // the window.
      gtk_widget_show_all(window_);
    } else {
      gtk_widget_hide(window_);
    }
  }
  void Resize(int width, int height) override {
    width_ = width;
    height_ = height;
    gtk_widget_set_size_request(window_, width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    // The shape was cut for the old size and would clip a larger window, so it is made again from
    // the new width_ and height_.
    ApplyShape();
  }
  // Centres on the owner if there is one, otherwise on the work area of the primary monitor. An
  // owner at x 100 that is 800 wide puts a window 400 wide at 100 + (800 - 400) / 2 = 300.
  void Center() override {
    GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(window_));
    int x = 0;
    int y = 0;
    if (owner) {
      int ox = 0, oy = 0, ow = 0, oh = 0;
      gtk_window_get_position(owner, &ox, &oy);
      gtk_window_get_size(owner, &ow, &oh);
      x = ox + (ow - width_) / 2;
      y = oy + (oh - height_) / 2;
    } else {
      GdkRectangle area{0, 0, 0, 0};
      GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(window_));
      // A display need not name a primary monitor; the first one serves then. With no monitor at
      // all the area stays zero.
      if (!monitor) monitor = gdk_display_get_monitor(gtk_widget_get_display(window_), 0);
      if (monitor) gdk_monitor_get_workarea(monitor, &area);
      x = area.x + (area.width - width_) / 2;
      y = area.y + (area.height - height_) / 2;
    }
    // A window larger than its owner can come out negative: an owner at 0 and 300 wide gives a 400
    // wide window -50, which becomes 0.
    gtk_window_move(GTK_WINDOW(window_), std::max(0, x), std::max(0, y));
  }
  void Invalidate(const Rect& rect) override {
    // Nothing is painted here: GTK gathers the queued areas and OnDraw gets them as its clip.
    gtk_widget_queue_draw_area(area_, rect.left, rect.top, rect.Width(), rect.Height());
  }
  void Minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }
  void SetSensitive(bool sensitive) override { gtk_widget_set_sensitive(window_, sensitive); }
  void BringToFront() override { gtk_window_present(GTK_WINDOW(window_)); }
  void BeginMove(int, int) override {
    // The window manager takes over the drag and needs the button, root position and time of the
    // press that began it, so the arguments are ignored and nothing happens before a first left
    // press.
    if (!press_valid_) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, press_root_x_, press_root_y_, press_time_);
  }
  void SetTitle(const std::string& title) override {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }
  // The icon resource is packed as PNG bytes.
  void SetIcon(int resource_id) override {
    const uint8_t* png = nullptr;
    size_t size = 0;
    // Without a finder, or when it has no such icon, the window keeps the icon it has.
    if (!find_resource_ || !find_resource_("ICON", resource_id, &png, &size)) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // Closing tells the loader that the data is complete; the picture is taken only when both
    // steps succeed.
    if (gdk_pixbuf_loader_write(loader, png, size, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns this pixbuf, so it is not released here and has to be used before the
      // loader is.
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
        gtk_window_set_icon(GTK_WINDOW(window_), icon);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

 private:
  // Without a compositor a window cannot be transparent: the rounded corners are cut by a shape.
  void ApplyShape() {
    // No radius means no shape at all: the window stays a plain rectangle.
    if (round_corner_ <= 0) return;
    // One bit per pixel, as a shape either keeps a pixel or cuts it. The surface starts clear and
    // cairo's default source is opaque, so the fill sets just the bits inside the rounded path.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width_, height_);
    cairo_t* cr = cairo_create(mask);
    RoundedRectPath(cr, 0, 0, width_, height_, round_corner_);
    cairo_fill(cr);
    cairo_destroy(cr);
    // The region covers the set pixels of the mask; what lies outside it is neither drawn nor
    // clickable.
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
    gtk_widget_shape_combine_region(window_, region);
    cairo_region_destroy(region);
    cairo_surface_destroy(mask);
  }

  // Another process asks this window to show itself normally (ShowWindowNormal): the window shows
  // itself, so that the toolkit's own idea of its state stays right.
  static GdkFilterReturn OnXEvent(GdkXEvent* native, GdkEvent*, gpointer p) {
    auto* event = static_cast<XEvent*>(native);
    // The filter sees the window's raw X events before GDK does, so whatever is not the show
    // request has to be passed on.
    if (event->type != ClientMessage) return GDK_FILTER_CONTINUE;
    auto* self = static_cast<GtkNativeWindow*>(p);
    Display* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(self->window_));
    if (event->xclient.message_type != XInternAtom(display, kShowNormalMessage, False))
      return GDK_FILTER_CONTINUE;
    // Each call covers one state: hidden, minimized, and behind other windows.
    gtk_widget_show_all(self->window_);
    gtk_window_deiconify(GTK_WINDOW(self->window_));
    gtk_window_present(GTK_WINDOW(self->window_));
    // The message is fully handled, so GDK does not translate it any further.
    return GDK_FILTER_REMOVE;
  }

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    CairoPainter painter(cr);
    // The clip is in fractions of a pixel and the rectangle in whole ones. Left and top are cut
    // down, right and bottom go up, so no partly covered pixel is missed: 10.2 + 0.999 gives 11,
    // while an exact 10 stays 10.
    static_cast<GtkNativeWindow*>(self)->events_->OnPaint(
        painter, Rect{static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 + 0.999),
                      static_cast<int>(y2 + 0.999)});
    return TRUE;
  }
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->events_->OnMouseMove(static_cast<int>(e->x),
                                                              static_cast<int>(e->y));
    return TRUE;
  }
  static gboolean OnLeave(GtkWidget*, GdkEventCrossing*, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->events_->OnMouseLeave();
    return TRUE;
  }
  static gboolean OnPress(GtkWidget*, GdkEventButton* e, gpointer p) {
    auto* self = static_cast<GtkNativeWindow*>(p);
    // GDK reports a double click as an extra event on top of the two normal presses. Letting it
    // through would send a third OnMouseDown with no matching release.
    if (e->button != 1 || e->type != GDK_BUTTON_PRESS) return TRUE;
    // Recorded before the event is passed on, because the handler of OnMouseDown may call
    // BeginMove, which reads these values.
    self->press_valid_ = true;
    self->press_root_x_ = static_cast<int>(e->x_root);
    self->press_root_y_ = static_cast<int>(e->y_root);
    self->press_time_ = e->time;
    self->events_->OnMouseDown(static_cast<int>(e->x), static_cast<int>(e->y));
    return TRUE;
  }
  static gboolean OnRelease(GtkWidget*, GdkEventButton* e, gpointer self) {
    if (e->button != 1) return TRUE;
    static_cast<GtkNativeWindow*>(self)->events_->OnMouseUp(static_cast<int>(e->x),
                                                            static_cast<int>(e->y));
    return TRUE;
  }
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->events_->OnCloseRequest();
    // Returning TRUE stops GTK's default handler, which would destroy the window under this
    // object.
    return TRUE;  // the kit decides and destroys the window itself
  }

  // Not owned: it has to outlive the window, since every signal handler calls through it.
  WindowEvents* events_;
  ZenvoraResourceFinder find_resource_;
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  // The X window id, or 0 without one.
  WindowHandle handle_ = 0;
  int width_;
  int height_;
  int round_corner_;
  // Set by the first left press and not cleared afterwards; the three values below always describe
  // the latest left press.
  bool press_valid_ = false;
  int press_root_x_ = 0;
  int press_root_y_ = 0;
  uint32_t press_time_ = 0;
};

class GtkBackend : public UiBackend {
 public:
  GtkBackend(std::string machine_root, ZenvoraResourceFinder find_resource)
      : machine_root_(std::move(machine_root)), find_resource_(find_resource) {}

  std::unique_ptr<NativeWindow> CreateNativeWindow(const WindowParams& params,
                                                   WindowEvents* events) override {
    return std::make_unique<GtkNativeWindow>(params, events, machine_root_, find_resource_);
  }

  // The task moves to the heap because it runs after this call has returned. GLib calls the second
  // lambda when it drops the source, which frees the task after its single run.
  bool Post(std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }

  // Blocks for events between checks, and looks at the condition only after something was
  // dispatched. Whatever makes it true has to arrive through the loop, for example as a posted
  // task.
  void RunUntil(const std::function<bool()>& done) override {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
  }

  uint64_t StartTimer(uint32_t interval_ms, std::function<void()> tick) override {
    auto* heap = new std::function<void()>(std::move(tick));
    guint source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, interval_ms,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          // Keeps the timer going until StopTimer removes it.
          return G_SOURCE_CONTINUE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // Counted separately from GLib's source numbers and never reused, so the first timer is 1.
    uint64_t id = ++next_id_;
    timers_[id] = source;
    return id;
  }

  // Runs the dialog in a nested main loop, so posted tasks and timers go on running before it
  // returns. Nothing is returned when the user cancels or closes it.
  std::optional<std::string> BrowseForFolder(NativeWindow* owner) override {
    GtkWindow* parent = owner ? static_cast<GtkNativeWindow*>(owner)->Widget() : nullptr;
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new("", parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                    GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    // Limits the choice to folders that have a local path, which is what the caller gets.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    std::optional<std::string> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        chosen = path;
        g_free(path);
      }
    }
    gtk_widget_destroy(dialog);
    return chosen;
  }

  void StopTimer(uint64_t id) override {
    auto it = timers_.find(id);
    // An id that is unknown or already stopped is ignored, so stopping twice does no harm.
    if (it == timers_.end()) return;
    // Removing the running source from its own callback is allowed; its data is freed afterwards.
    g_source_remove(it->second);
    timers_.erase(it);
  }

 private:
  const std::string machine_root_;
  const ZenvoraResourceFinder find_resource_;
  std::map<uint64_t, guint> timers_;
  uint64_t next_id_ = 0;
};

}  // namespace

}  // namespace platform::ui

// Returns null when no X display can be opened. The caller owns the backend. The root is copied
// into it, so the pointer need not outlast the call, but it must not be null.
extern "C" platform::ui::UiBackend* ZenvoraToolkitCreateDisplayBackend(
    const char* machine_root, ZenvoraResourceFinder find_resource) {
  using namespace platform::ui;
  // Windows of this process never read the user's desktop settings.
  g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
  // Has to come before gtk_init_check, which opens the display.
  gdk_set_allowed_backends("x11");
  // The caller holds the process's turn to open X displays (see x11_display_linux.h).
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  // The windows use Xlib calls and X window ids directly, so any other kind of display is turned
  // down.
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return nullptr;
  return new GtkBackend(machine_root, find_resource);
}
