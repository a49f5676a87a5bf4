// GTK, fontconfig and pango keep process-lifetime caches that LeakSanitizer reports at exit, and
// pango loads fonts on a thread of its own whose locking ThreadSanitizer cannot see (the libraries
// are not instrumented). A program that draws names them so that sanitizer builds judge only our
// own code:
//   extern "C" const char* __lsan_default_suppressions() { return platform::ui::kToolkitLeaks; }
//   extern "C" const char* __tsan_default_suppressions() { return platform::ui::kToolkitRaces; }
#pragma once

namespace platform::ui {

inline constexpr char kToolkitLeaks[] =
    "leak:libgtk-3.so\n"
    "leak:libgdk-3.so\n"
    "leak:libglib-2.0.so\n"
    "leak:libgobject-2.0.so\n"
    "leak:libgio-2.0.so\n"
    "leak:libfontconfig.so\n"
    "leak:libpango-1.0.so\n"
    "leak:libpangoft2-1.0.so\n"
    "leak:libpangocairo-1.0.so\n"
    "leak:libcairo.so\n"
    "leak:libX11.so\n"
    "leak:libharfbuzz.so\n"
    "leak:libfreetype.so\n";

inline constexpr char kToolkitRaces[] =
    "called_from_lib:libfontconfig.so.1\n"
    "race:libfontconfig.so\n"
    "race:libpango-1.0.so\n"
    "race:libpangoft2-1.0.so\n"
    "race:libglib-2.0.so\n"
    "race:libgobject-2.0.so\n";

}  // namespace platform::ui
