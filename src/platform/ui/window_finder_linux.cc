/*
 * Looks through the X window tree for a window of this machine, and asks a window to show itself
 * by sending it and the window manager events. Each public call opens its own display connection
 * and closes it on return, so nothing is kept between calls but the plain window id, which can be
 * stale by the time it is used. X errors are swallowed for the length of a call, and failure shows
 * only in the return values.
 */
#include "platform/ui/window_finder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <string>

#include "platform/machine.h"
#include "platform/x11_display_linux.h"

namespace platform::ui {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

int IgnoreError(Display*, XErrorEvent*) { return 0; }

// Windows of other processes can vanish at any moment: their errors are expected, never fatal.
class ErrorsIgnored {
 public:
  // Xlib has one error handler for the whole process, so this covers other connections too while
  // the object lives. The default handler would end the program.
  ErrorsIgnored() : previous_(XSetErrorHandler(IgnoreError)) {}
  ~ErrorsIgnored() { XSetErrorHandler(previous_); }
  ErrorsIgnored(const ErrorsIgnored&) = delete;
  ErrorsIgnored& operator=(const ErrorsIgnored&) = delete;

 private:
  int (*previous_)(Display*, XErrorEvent*);
};

DisplayPtr OpenDisplay() {
  if (!std::getenv("DISPLAY")) return nullptr;
  return DisplayPtr(OpenXDisplay(nullptr));
}

std::string ReadTextProperty(Display* d, Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::string text;
  // The length is in 32-bit units, so up to 16384 bytes are read and a longer value is cut.
  if (XGetWindowProperty(d, w, property, 0, 4096, False, AnyPropertyType, &type, &format, &count,
                         &remaining, &data) == Success &&
      data) {
    // Only with format 8 is `count` a number of bytes; other formats, or a missing property, give
    // empty text.
    if (format == 8) text.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return text;
}

bool HasClass(Display* d, Window w, std::string_view class_name) {
  XClassHint hint{nullptr, nullptr};
  if (!XGetClassHint(d, w, &hint)) return false;
  bool match = hint.res_class && class_name == hint.res_class;
  // Xlib allocates both strings, so they are freed only after the comparison.
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return match;
}

// Top-level windows are children of the root, or one level below under a reparenting manager.
std::optional<Window> Search(Display* d, Window parent, std::string_view class_name, Atom machine,
                             int depth) {
  Window root_return = 0;
  Window parent_return = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // A window that vanished during the walk counts as having no match, and the caller goes on with
  // its next sibling.
  if (!XQueryTree(d, parent, &root_return, &parent_return, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  // XQueryTree lists children from bottom to top, so the index counts down: 2, 1, 0 for three.
  for (unsigned int i = count; i-- > 0 && !found;) {  // topmost first
    Window w = children[i];
    if (HasClass(d, w, class_name) && ReadTextProperty(d, w, machine) == Machine().root) {
      found = w;
    } else if (depth > 0) {
      // Started at the root with depth 1, this reaches children and grandchildren and stops there.
      found = Search(d, w, class_name, machine, depth - 1);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

std::optional<WindowHandle> FindTopLevelWindow(std::string_view class_name) {
  DisplayPtr d = OpenDisplay();
  if (!d) return std::nullopt;
  ErrorsIgnored ignored;
  Atom machine = XInternAtom(d.get(), kMachineProperty, False);
  auto found = Search(d.get(), DefaultRootWindow(d.get()), class_name, machine, 1);
  if (!found) return std::nullopt;
  return static_cast<WindowHandle>(*found);
}

bool ShowWindowNormal(WindowHandle handle) {
  DisplayPtr d = OpenDisplay();
  if (!d) return false;
  ErrorsIgnored ignored;
  Window w = static_cast<Window>(handle);
  XWindowAttributes attributes;
  // Waits for the server's answer, so a stale handle is noticed before anything is sent.
  if (!XGetWindowAttributes(d.get(), w, &attributes)) return false;
  // A kit window shows itself on this message; any other window is mapped and raised directly, and
  // a window manager, when there is one, restores and activates it on the second message.
  XEvent show{};
  show.xclient.type = ClientMessage;
  show.xclient.window = w;
  show.xclient.message_type = XInternAtom(d.get(), kShowNormalMessage, False);
  show.xclient.format = 32;
  // With an empty event mask the message goes to the client that created the window.
  XSendEvent(d.get(), w, False, NoEventMask, &show);
  XMapRaised(d.get(), w);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d.get(), "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager: a deliberate request
  e.xclient.data.l[1] = CurrentTime;
  // Sent to the root with these masks, which is where a window manager listens.
  XSendEvent(d.get(), DefaultRootWindow(d.get()), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
  // Waits until the server has handled the requests, so their errors arrive while they are still
  // ignored.
  XSync(d.get(), False);
  return true;
}

}  // namespace platform::ui
