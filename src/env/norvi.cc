/*
 * Loads the identifier library, initialises it and keeps its identifier in the registry. N36Value
 * drives the whole path: the registry first, then InitNorvi, NorviId and WriteN36. Id asks the
 * library only after a successful initialisation; before that it returns an empty text. The
 * process-wide library object and the cached registry text are shared between threads, with
 * separate mutexes for initialising, fetching and reading.
 */
#include "env/norvi.h"

#include <cstdint>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/win_path.h"
#include "state/product_paths.h"
#include "state/registry_settings.h"

namespace env {
namespace {

using state::RegRoot;

// The library's two exports.
using InitFunction = int32_t (*)(const char* app_key, int32_t zero, const char* empty1,
                                 const char* params, const char* empty2, bool flag);
using IdFunction = int32_t (*)(const char* app_key, char* buffer, int32_t size);

std::mutex g_init_lock, g_id_lock, g_n36_lock;
bool g_init_done = false;
std::string g_n36;

}  // namespace

NorviLibrary& NorviLibrary::Process() {
  static NorviLibrary* library = new NorviLibrary;  // kept loaded to the end of the process
  return *library;
}

int NorviLibrary::Load(std::string_view folder) {
  // Once a module is loaded, `folder` no longer matters: later calls keep using that module.
  if (module_) return kNorviOk;
  std::string dir(folder);
  if (dir.empty()) {
    std::string exe = platform::ModuleFileName();
    if (exe.empty()) return kNorviNoModuleName;
    size_t slash = exe.rfind('\\');
    if (slash == std::string::npos) return kNorviNoBackslash;
    dir = exe.substr(0, slash);
  }
  std::string path = platform::JoinPath(dir, "norvi.dll");
  if (!platform::PathExists(path)) return kNorviMissing;
  module_ = platform::LoadedLibrary::Load(path);
  return module_ ? kNorviOk : kNorviNotLoadable;
}

int NorviLibrary::InitWith(std::string_view folder) {
  std::lock_guard<std::mutex> guard(init_lock_);
  if (initialised_) return kNorviOk;
  // Load takes no lock of its own; init_lock_, held here, covers its change of module_.
  if (int code = Load(folder); code != kNorviOk) return code;
  auto init = reinterpret_cast<InitFunction>(module_->Symbol("a1"));
  if (!init) return kNorviNoInitExport;
  // The parameter text is the JSON text of an empty parameter map.
  if (init(kNorviAppKey, 0, "", "{}", "", false) != 0) return kNorviInitFailed;
  app_key_ = kNorviAppKey;
  initialised_ = true;
  return kNorviOk;
}

std::string NorviLibrary::Id() {
  std::lock_guard<std::mutex> guard(id_lock_);
  bool ready;
  {
    // init_lock_ is taken while id_lock_ is held. Code that holds init_lock_ must therefore not
    // ask for id_lock_, or two threads could wait for each other.
    std::lock_guard<std::mutex> init_guard(init_lock_);
    ready = initialised_;
  }
  // A zero first byte means that no identifier was fetched yet, so a failed fetch is tried again
  // on the next call.
  if (ready && id_[0] == '\0') {
    auto get = reinterpret_cast<IdFunction>(module_->Symbol("b"));
    char buffer[70] = {};
    if (get && get(app_key_.c_str(), buffer, sizeof buffer) == 0) {
      buffer[sizeof buffer - 1] = '\0';  // a library that fills all 70 bytes stays in bounds
      std::memcpy(id_, buffer, sizeof id_);
    }
  }
  return std::string(id_, strnlen(id_, sizeof id_));
}

bool InitNorvi() {
  std::lock_guard<std::mutex> guard(g_init_lock);
  if (g_init_done) return true;
  NorviLibrary& library = NorviLibrary::Process();
  g_init_done =
      library.InitWith("") == kNorviOk ||
      library.InitWith(state::ProductPaths::Get().ComponentFolder(state::kComponentZenvora)) ==
          kNorviOk;
  return g_init_done;
}

std::string NorviId() { return NorviLibrary::Process().Id(); }

std::string ReadN36() {
  std::lock_guard<std::mutex> guard(g_n36_lock);
  if (g_n36.empty()) {
    const std::string& key = state::ProductPaths::Get().ProductKey();
    g_n36 = state::ReadRegString(RegRoot::kLocalMachine, key, "N36", "");
    if (g_n36.empty()) g_n36 = state::ReadRegString(RegRoot::kCurrentUser, key, "N36", "");
  }
  return g_n36;
}

bool WriteN36(std::string_view text) {
  const std::string& key = state::ProductPaths::Get().ProductKey();
  if (!state::WriteRegString(RegRoot::kLocalMachine, key, "N36", text)) return false;
  return state::WriteRegString(RegRoot::kCurrentUser, key, "N36", text);
}

std::string N36Value() {
  std::string stored = ReadN36();
  if (!stored.empty()) return stored;
  if (!InitNorvi()) return "";
  std::lock_guard<std::mutex> guard(g_id_lock);
  std::string id = NorviId();
  if (id.empty()) return "";
  // WriteN36 leaves the cache alone; the next ReadN36 finds it empty and reads the registry. The
  // identifier is returned even when the write fails, and a later call that finds nothing stored
  // writes it again.
  WriteN36(id);
  return id;
}

}  // namespace env
