// GTK, fontconfig and pango keep process-lifetime caches that LeakSanitizer reports at exit. A
// program that shows windows names them here so that sanitizer builds judge only our own memory:
//   extern "C" const char* __lsan_default_suppressions() { return platform::ui::kToolkitLeaks; }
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

}  // namespace platform::ui
