// The shell's link object (IShellLinkW through IPersistFile) reads the file, as Explorer will.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "impl_test_support.h"
#include "platform/win32_util_win.h"

namespace impl::testing {
namespace {

using platform::win32::Narrow;

template <typename T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

// Puts a text the link holds under `name`; an empty one is left out, as lnkinfo leaves it.
void Put(std::map<std::string, std::string>& fields, const char* name, HRESULT result,
         const wchar_t* text) {
  if (SUCCEEDED(result) && text[0] != L'\0') fields[name] = Narrow(text);
}

}  // namespace

std::map<std::string, std::string> LnkInfo(const std::string& host_path) {
  std::map<std::string, std::string> fields;
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    Released<IShellLinkW> link;
    Released<IPersistFile> file;
    HRESULT made = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellLinkW, reinterpret_cast<void**>(&link.p));
    EXPECT_TRUE(SUCCEEDED(made)) << std::hex << made;
    if (SUCCEEDED(made) &&
        SUCCEEDED(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p)))) {
      HRESULT loaded = file.p->Load(platform::win32::Wide(host_path).c_str(), STGM_READ);
      EXPECT_TRUE(SUCCEEDED(loaded)) << host_path << ": " << std::hex << loaded;
      if (SUCCEEDED(loaded)) {
        wchar_t text[INFOTIPSIZE];
        int icon = 0;
        WIN32_FIND_DATAW target{};
        Put(fields, "Local path", link.p->GetPath(text, MAX_PATH, &target, SLGP_RAWPATH), text);
        if (target.nFileSizeLow != 0)
          fields["File size"] = std::to_string(target.nFileSizeLow) + " bytes";
        Put(fields, "Description", link.p->GetDescription(text, INFOTIPSIZE), text);
        Put(fields, "Working directory", link.p->GetWorkingDirectory(text, MAX_PATH), text);
        Put(fields, "Command line arguments", link.p->GetArguments(text, INFOTIPSIZE), text);
        Put(fields, "Icon location", link.p->GetIconLocation(text, MAX_PATH, &icon), text);
      }
    }
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return fields;
}

}  // namespace impl::testing
