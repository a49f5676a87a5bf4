// The OpenGL probe on GLX.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

#include "platform/opengl_probe.h"

namespace platform {
namespace {

// Failed context trials raise X errors (BadMatch, GLXBadFBConfig); they are answers, not faults.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);

std::string GlString(GLenum name) {
  const GLubyte* s = glGetString(name);
  return s ? reinterpret_cast<const char*>(s) : "";
}

}  // namespace

OpenGlProbeResult ProbeOpenGl() {
  OpenGlProbeResult result;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return result;
  // Xlib's error handler is process-wide: one probe at a time.
  static std::mutex probe_lock;
  std::lock_guard<std::mutex> guard(probe_lock);
  Display* dpy = XOpenDisplay(name);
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
  XCloseDisplay(dpy);
  return result;
}

}  // namespace platform
