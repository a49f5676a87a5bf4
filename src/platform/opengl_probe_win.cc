// The OpenGL probe on WGL: a 1x1 pop-up window "Dummy" of its own class, a double-buffered RGBA
// pixel format, a legacy context made current, then wglCreateContextAttribsARB for the core
// profile versions, then the legacy context's strings.
#include <windows.h>

#include <GL/gl.h>

#include <mutex>

#include "platform/opengl_probe.h"

namespace platform {
namespace {

constexpr int kContextMajorVersion = 0x2091;    // WGL_CONTEXT_MAJOR_VERSION_ARB
constexpr int kContextMinorVersion = 0x2092;    // WGL_CONTEXT_MINOR_VERSION_ARB
constexpr int kContextProfileMask = 0x9126;     // WGL_CONTEXT_PROFILE_MASK_ARB
constexpr int kContextCoreProfileBit = 0x0001;  // WGL_CONTEXT_CORE_PROFILE_BIT_ARB

using CreateContextAttribs = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

// glGetString gives null when no context is current, which becomes an empty string here, so call
// this only between wglMakeCurrent and its undoing.
std::string GlString(GLenum name) {
  const GLubyte* s = glGetString(name);
  return s ? reinterpret_cast<const char*>(s) : "";
}

// The static atom registers the class once per process, on the first call. A failed registration
// is remembered as well: atom stays 0 and each later probe returns an empty result.
const wchar_t* WindowClass() {
  static const ATOM atom = [] {
    WNDCLASSW window_class{};
    window_class.style = CS_OWNDC;
    window_class.lpfnWndProc = ::DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"ZenvoraOpenGlProbe";
    return ::RegisterClassW(&window_class);
  }();
  return atom ? L"ZenvoraOpenGlProbe" : nullptr;
}

// Needs the legacy context current on the calling thread, because wglGetProcAddress resolves
// extension functions only then.
void TryCoreVersions(HDC dc, OpenGlProbeResult& result) {
  // Through void*: the generic PROC type has no parameters.
  auto create = reinterpret_cast<CreateContextAttribs>(
      reinterpret_cast<void*>(::wglGetProcAddress("wglCreateContextAttribsARB")));
  if (!create) return;
  static constexpr std::pair<int, int> kVersions[] = {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2},
                                                      {4, 1}, {4, 0}, {3, 3}, {3, 2}};
  // Ordered from high to low, so the first success is the highest version: a driver that stops at
  // 4.1 refuses five trials and is recorded as {4, 1}.
  for (auto [major, minor] : kVersions) {
    const int attributes[] = {
        kContextMajorVersion,   major, kContextMinorVersion, minor, kContextProfileMask,
        kContextCoreProfileBit, 0};
    // The trial is never made current, so the legacy context stays current and the strings read
    // afterwards are still its own.
    if (HGLRC trial = create(dc, nullptr, attributes)) {
      result.core_version = {major, minor};
      ::wglDeleteContext(trial);
      return;
    }
  }
}

}  // namespace

OpenGlProbeResult ProbeOpenGl() {
  OpenGlProbeResult result;
  static std::mutex probe_lock;
  std::lock_guard<std::mutex> guard(probe_lock);
  const wchar_t* window_class = WindowClass();
  if (!window_class) return result;
  HWND window = ::CreateWindowExW(0, window_class, L"Dummy", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (!window) return result;
  HDC dc = ::GetDC(window);
  PIXELFORMATDESCRIPTOR format{};
  format.nSize = sizeof format;
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.iPixelType = PFD_TYPE_RGBA;
  format.cColorBits = 24;
  format.iLayerType = PFD_MAIN_PLANE;
  // 0 stands for a missing device context as well as for no matching format, so the next test
  // covers both.
  int chosen = dc ? ::ChoosePixelFormat(dc, &format) : 0;
  HGLRC legacy = nullptr;
  // The format has to be set before wglCreateContext, which builds the context for it. Windows
  // accepts a pixel format only once per window, which a new window for each probe satisfies.
  if (chosen != 0 && ::SetPixelFormat(dc, chosen, &format)) legacy = ::wglCreateContext(dc);
  if (legacy && ::wglMakeCurrent(dc, legacy)) {
    TryCoreVersions(dc, result);
    result.vendor = GlString(GL_VENDOR);
    result.renderer = GlString(GL_RENDERER);
    result.version = GlString(GL_VERSION);
    ::wglMakeCurrent(nullptr, nullptr);
  }
  // Released in reverse order of creation: the context, no longer current by now, then the device
  // context, then the window that owns it.
  if (legacy) ::wglDeleteContext(legacy);
  if (dc) ::ReleaseDC(window, dc);
  ::DestroyWindow(window);
  return result;
}

}  // namespace platform
