/*
 * Puts text on the X CLIPBOARD selection when DISPLAY is set and otherwise keeps it in a file
 * under the machine's root. Setting text under X opens a new connection, claims the selection, and
 * hands connection, window and text to a detached thread that answers other programs. Reading
 * opens a connection of its own, asks the current owner for the text and waits up to a deadline.
 * Emptying and setting need an open Clipboard, and the flag g_open admits one at a time in the
 * process; ClipboardText needs none.
 */
#include "platform/clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/machine.h"
#include "platform/x11_display_linux.h"

namespace platform {
namespace {

constexpr uint32_t kErrorAccessDenied = 5;

std::atomic<bool> g_open{false};  // one open clipboard per process, as OpenClipboard allows

bool HasDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

std::string StandInPath() { return Machine().root + "/clipboard.txt"; }

bool WriteStandIn(std::string_view text) {
  // The text goes to a second file that is then renamed over the real one, so a reader finds
  // either the old text or the new, never a half-written one.
  std::string path = StandInPath();
  std::string temporary = path + ".new";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands first so that it runs even after a failed write. It also flushes, so its own
  // failure means the text did not all arrive.
  ok = std::fclose(file) == 0 && ok;
  return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

void AnswerRequest(Display* display, const XSelectionRequestEvent& request,
                   const std::string& text) {
  Atom targets = XInternAtom(display, "TARGETS", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom text_atom = XInternAtom(display, "TEXT", False);
  XSelectionEvent reply = {};
  reply.type = SelectionNotify;
  reply.display = request.display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  // None tells the requestor that it was refused. It stays that way for a target not handled
  // below.
  reply.property = None;
  // Older clients may name no property; the convention is then to use the target's atom as the
  // property.
  Atom property = request.property != None ? request.property : request.target;
  if (request.target == targets) {
    Atom offered[] = {targets, utf8, XA_STRING, text_atom};
    XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(offered), 4);
    reply.property = property;
  } else if (request.target == utf8 || request.target == XA_STRING || request.target == text_atom) {
    // TEXT leaves the encoding to the owner, so the reply names the real type, UTF8_STRING. The
    // other two targets are answered under their own name.
    Atom type = request.target == text_atom ? utf8 : request.target;
    XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    reply.property = property;
  }
  XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
  XFlush(display);
}

// Owns CLIPBOARD on its own connection and answers requests for it until another client takes it
// or the display goes away. Xlib ends the whole process on a broken connection, so the socket is
// checked for its end before Xlib reads from it; a connection that ended is left unclosed.
void ServeSelection(Display* display, Window window, std::string text) {
  Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  int fd = ConnectionNumber(display);
  for (;;) {
    // Events that Xlib has already read from the socket would not wake poll, so its queue is
    // emptied before each wait.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // Another owner has taken over. That can be this process too: each SetText claims the
      // selection on a new connection, which ends the thread of the previous one.
      if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        return;
      }
      if (event.type == SelectionRequest) AnswerRequest(display, event.xselectionrequest, text);
    }
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, -1) < 0 && errno != EINTR) return;
    char byte;
    // The peek leaves the byte in place for Xlib. A result of 0 means the display closed the
    // connection, and MSG_DONTWAIT keeps the check from blocking when poll was merely interrupted.
    if ((ready.revents & (POLLHUP | POLLERR)) != 0 ||
        recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
      return;
    }
  }
}

bool OwnSelection(std::string_view text) {
  Display* display = OpenXDisplay(nullptr);
  if (display == nullptr) return false;
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  XSetSelectionOwner(display, clipboard, window, CurrentTime);
  // XSetSelectionOwner reports no result, so asking for the owner is the way to learn whether the
  // claim held.
  if (XGetSelectionOwner(display, clipboard) != window) {
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return false;
  }
  // The server thread lives as long as the selection is ours, like the memory the clipboard owns.
  std::thread(ServeSelection, display, window, std::string(text)).detach();
  return true;
}

std::optional<std::string> ReadSelection(std::chrono::milliseconds timeout) {
  Display* display = OpenXDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom property = XInternAtom(display, "ZENVORA_CLIPBOARD", False);
  std::optional<std::string> result;
  // With no owner nobody would answer, so the result is nothing at once instead of after the whole
  // timeout.
  if (XGetSelectionOwner(display, clipboard) != None) {
    // The owner stores the converted text in this property of our window and then announces it
    // with SelectionNotify.
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (bool done = false; !done;) {
      while (!done && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != SelectionNotify) continue;
        done = true;
        // The owner could not supply the text as UTF8_STRING, so the result stays empty.
        if (event.xselection.property == None) break;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so 1 << 24 allows 64 MiB. True deletes the property once
        // it has been read to its end.
        if (XGetWindowProperty(display, window, property, 0, 1 << 24, True, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr) {
          result = std::string(reinterpret_cast<char*>(data), count);
        }
        if (data != nullptr) XFree(data);
      }
      // Worked out anew on every round, so unrelated events cannot stretch the wait beyond the
      // deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (done || left.count() <= 0) break;
      pollfd fd = {ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return result;
}

}  // namespace

std::optional<Clipboard> Clipboard::Open(uint32_t* error) {
  // exchange tests and claims in one step, so of two threads opening at once only one gets the
  // clipboard.
  if (g_open.exchange(true)) {
    if (error != nullptr) *error = kErrorAccessDenied;
    return std::nullopt;
  }
  Clipboard clipboard;
  clipboard.open_ = true;
  return clipboard;
}

// The source gives up its claim. Otherwise the local object in Open would release g_open when
// destroyed, while the returned one still counts as open.
Clipboard::Clipboard(Clipboard&& other) noexcept : open_(other.open_) { other.open_ = false; }

Clipboard::~Clipboard() {
  if (open_) g_open.store(false);
}

bool Clipboard::Empty() {
  if (!open_) return false;
  return HasDisplay() ? true : WriteStandIn("");
}

bool Clipboard::SetText(std::string_view text) {
  if (!open_) return false;
  // Without a zero byte find gives npos, and substr then keeps the whole text.
  text = text.substr(0, text.find('\0'));
  return HasDisplay() ? OwnSelection(text) : WriteStandIn(text);
}

std::optional<std::string> ClipboardText(std::chrono::milliseconds timeout) {
  if (HasDisplay()) return ReadSelection(timeout);
  FILE* file = std::fopen(StandInPath().c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  // Empty leaves a file of no length here, which therefore reads as a clipboard without text, the
  // same as no file.
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace platform
