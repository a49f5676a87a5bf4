// The OpenGL probe on GLX.
//
// The GL driver that GLX loads for the display stays loaded after the probe. XCloseDisplay would
// unload it, and a driver keeps process-wide state that only its own globals hold: Mesa's llvmpipe
// keeps one CPU-topology mask per L3 cache on AMD Zen processors (found only where the processor
// reports its cache topology), and unloading it turns that into memory nobody owns, which leak
// checkers rightly report. Keeping it costs nothing that unloading would give back: its largest
// dependency (LLVM) is never unloaded anyway.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "platform/opengl_probe.h"
#include "platform/x11_display_linux.h"

namespace platform {
namespace {

// Failed context trials raise X errors (BadMatch, GLXBadFBConfig); they are answers, not faults.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);

std::string GlString(GLenum name) {
  const GLubyte* s = glGetString(name);
  return s ? reinterpret_cast<const char*>(s) : "";
}

std::set<std::string> LoadedObjects() {
  std::set<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && *info->dlpi_name) {
          static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
        }
        return 0;
      },
      &names);
  return names;
}

// Marks every object loaded since `before` as never to be unloaded (glibc's RTLD_NODELETE on an
// object already loaded); the reference taken to do so is given back at once.
void KeepObjectsLoadedSince(const std::set<std::string>& before) {
  for (const std::string& name : LoadedObjects()) {
    if (before.count(name)) continue;
    if (void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) {
      dlclose(handle);
    }
  }
}

}  // namespace

OpenGlProbeResult ProbeOpenGl() {
  OpenGlProbeResult result;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return result;
  // Xlib's error handler is process-wide: one probe at a time.
  static std::mutex probe_lock;
  std::lock_guard<std::mutex> guard(probe_lock);
  const std::set<std::string> loaded_before = LoadedObjects();
  Display* dpy = OpenXDisplay(name);
  if (!dpy) return result;
  auto previous_handler = XSetErrorHandler(IgnoreXError);

  const int fb_attributes[] = {GLX_X_RENDERABLE,
                               True,
                               GLX_DRAWABLE_TYPE,
                               GLX_WINDOW_BIT,
                               GLX_RENDER_TYPE,
                               GLX_RGBA_BIT,
                               GLX_DOUBLEBUFFER,
                               True,
                               GLX_RED_SIZE,
                               8,
                               GLX_GREEN_SIZE,
                               8,
                               GLX_BLUE_SIZE,
                               8,
                               None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(dpy, DefaultScreen(dpy), fb_attributes, &count);
  XVisualInfo* visual = configs && count > 0 ? glXGetVisualFromFBConfig(dpy, configs[0]) : nullptr;
  Window window = 0;
  Colormap colormap = 0;
  GLXContext legacy = nullptr;
  if (visual) {
    Window root = RootWindow(dpy, visual->screen);
    colormap = XCreateColormap(dpy, root, visual->visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap;
    attributes.override_redirect = True;  // a pop-up: no frame, never shown
    window = XCreateWindow(dpy, root, 0, 0, 1, 1, 0, visual->depth, InputOutput, visual->visual,
                           CWColormap | CWOverrideRedirect, &attributes);
    XStoreName(dpy, window, "Dummy");
    legacy = glXCreateNewContext(dpy, configs[0], GLX_RGBA_TYPE, nullptr, True);
  }
  if (legacy && glXMakeCurrent(dpy, window, legacy)) {
    auto create = reinterpret_cast<CreateContextAttribs>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    if (create) {
      static constexpr std::pair<int, int> kVersions[] = {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2},
                                                          {4, 1}, {4, 0}, {3, 3}, {3, 2}};
      for (auto [major, minor] : kVersions) {
        const int attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                                  major,
                                  GLX_CONTEXT_MINOR_VERSION_ARB,
                                  minor,
                                  GLX_CONTEXT_PROFILE_MASK_ARB,
                                  GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
                                  None};
        GLXContext trial = create(dpy, configs[0], nullptr, True, attributes);
        XSync(dpy, False);
        if (trial) {
          result.core_version = {major, minor};
          glXDestroyContext(dpy, trial);
          break;
        }
      }
    }
    result.vendor = GlString(GL_VENDOR);
    result.renderer = GlString(GL_RENDERER);
    result.version = GlString(GL_VERSION);
    glXMakeCurrent(dpy, None, nullptr);
  }
  if (legacy) glXDestroyContext(dpy, legacy);
  if (window) XDestroyWindow(dpy, window);
  if (colormap) XFreeColormap(dpy, colormap);
  if (visual) XFree(visual);
  if (configs) XFree(configs);
  XSync(dpy, False);
  // Put the earlier handler back, unless a toolkit that opened its display meanwhile installed its
  // own: that one stays.
  auto current = XSetErrorHandler(previous_handler);
  if (current != IgnoreXError) XSetErrorHandler(current);
  KeepObjectsLoadedSince(loaded_before);
  XCloseDisplay(dpy);
  return result;
}

}  // namespace platform
