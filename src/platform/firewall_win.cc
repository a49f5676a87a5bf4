// Firewall rules through the firewall policy's COM interfaces (INetFwPolicy2, INetFwRule). Where
// the policy service does not answer (a Windows without it, or a stand-in that leaves the calls
// unimplemented) the calls fail with the error the COM call gave, as Windows programs see it.
#include "platform/firewall.h"

#include "platform/win32_util_win.h"

// initguid.h makes netfw.h define the firewall GUIDs here: no import library carries them.
#include <initguid.h>
#include <netfw.h>
#include <oleauto.h>

#include "platform/win_error.h"

namespace platform {
namespace {

using win32::Narrow;
using win32::Wide;

// COM for the calling thread for the life of one call.
class ComScope {
 public:
  // S_FALSE, given when the thread already has COM in this mode, is a success and must be balanced
  // too. If the thread uses another mode the call fails, COM stays usable, and the destructor must
  // not uninitialise it. Declare this before any ComPtr in a function, so that interfaces are
  // released while COM is still up.
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }

 private:
  HRESULT hr_;
};

// Owns one interface reference and releases it on destruction. Copying is disabled because a
// second owner without its own AddRef would release the object twice.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  // For calls that hand back an interface pointer. Use it on an empty ComPtr only: a pointer
  // already held would be overwritten without a Release.
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Owns a BSTR, the string type that COM automation calls expect, with its length stored ahead of
// the characters. An ordinary wide string pointer can't take its place.
class Bstr {
 public:
  explicit Bstr(std::string_view text) : b_(::SysAllocString(Wide(text).c_str())) {}
  Bstr() = default;
  // SysFreeString accepts null, so an object that was never filled needs no test.
  ~Bstr() { ::SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }
  BSTR* out() { return &b_; }
  // Takes the length from the BSTR instead of searching for a terminator. A null BSTR is a valid
  // way to say "empty".
  std::string text() const { return b_ ? Narrow(std::wstring_view(b_, ::SysStringLen(b_))) : ""; }

 private:
  BSTR b_ = nullptr;
};

// COM wraps Win32 errors in an HRESULT, and these are unwrapped: 0x80070005 becomes 5, access
// denied. Codes of other facilities have no Win32 number and are returned whole, such as
// 0x80040154 for an unregistered class.
uint32_t ErrorOf(HRESULT hr) {
  if (SUCCEEDED(hr)) return kErrorSuccess;
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return HRESULT_CODE(hr);
  return static_cast<uint32_t>(hr);
}

// The policy object is released on return. The collection stays valid, as get_Rules hands out a
// reference of its own.
HRESULT Rules(ComPtr<INetFwRules>& rules) {
  ComPtr<INetFwPolicy2> policy;
  HRESULT hr = ::CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_INetFwPolicy2, reinterpret_cast<void**>(policy.out()));
  if (FAILED(hr)) return hr;
  return policy->get_Rules(rules.out());
}

HRESULT Item(std::string_view name, ComPtr<INetFwRule>& rule) {
  ComPtr<INetFwRules> rules;
  HRESULT hr = Rules(rules);
  if (FAILED(hr)) return hr;
  Bstr bname(name);
  return rules->Item(bname.get(), rule.out());
}

// INetFwRules::Item answers a missing name with the Win32 "file not found".
uint32_t FoundError(HRESULT hr, const ComPtr<INetFwRule>& item) {
  if (FAILED(hr)) return ErrorOf(hr);
  // A call that succeeds without giving an object is treated as a missing rule, which protects the
  // callers from using a null pointer.
  return item.get() ? kErrorSuccess : kErrorFileNotFound;
}

// '|' separates the fields of the stored rule text, so a value holding it is turned down before
// any COM call.
bool Carriable(std::string_view text) { return text.find('|') == std::string_view::npos; }

}  // namespace

std::optional<FirewallRule> FirewallFindRule(std::string_view name) {
  ComScope com;
  ComPtr<INetFwRule> item;
  // An absent rule and a policy service that doesn't answer both come back as nothing; this
  // function doesn't tell them apart.
  if (FAILED(Item(name, item)) || !item.get()) return std::nullopt;
  FirewallRule rule;
  Bstr rule_name, application;
  // These starting values remain in place if one of the getters below fails, since their results
  // are not checked. They match the defaults of FirewallRule.
  NET_FW_ACTION action = NET_FW_ACTION_ALLOW;
  NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_IN;
  long profiles = kFirewallProfileAll;
  VARIANT_BOOL enabled = VARIANT_TRUE;
  item->get_Name(rule_name.out());
  item->get_ApplicationName(application.out());
  item->get_Action(&action);
  item->get_Direction(&direction);
  item->get_Profiles(&profiles);
  item->get_Enabled(&enabled);
  rule.name = rule_name.text();
  rule.application_name = application.text();
  rule.action = action == NET_FW_ACTION_BLOCK ? FirewallAction::kBlock : FirewallAction::kAllow;
  rule.direction =
      direction == NET_FW_RULE_DIR_OUT ? FirewallDirection::kOut : FirewallDirection::kIn;
  rule.profiles = static_cast<int32_t>(profiles);
  // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
  rule.enabled = enabled != VARIANT_FALSE;
  return rule;
}

uint32_t FirewallAddRule(const FirewallRule& rule) {
  if (rule.name.empty() || !Carriable(rule.name) || !Carriable(rule.application_name)) {
    return kErrorInvalidParameter;
  }
  ComScope com;
  ComPtr<INetFwRules> rules;
  if (HRESULT hr = Rules(rules); FAILED(hr)) return ErrorOf(hr);
  ComPtr<INetFwRule> item;
  // Creates a detached rule object. It has no effect on the firewall until the Add at the end, so
  // a failure before that leaves the policy unchanged.
  HRESULT hr = ::CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
                                  reinterpret_cast<void**>(item.out()));
  if (FAILED(hr)) return ErrorOf(hr);
  Bstr name(rule.name);
  Bstr application(rule.application_name);
  // The setters run in the order listed, and all of them run before the first result is looked at;
  // the first failure is the one reported. An empty path is not set at all, which leaves the rule
  // open to any program.
  const HRESULT steps[] = {
      item->put_Name(name.get()),
      rule.application_name.empty() ? S_OK : item->put_ApplicationName(application.get()),
      item->put_Action(rule.action == FirewallAction::kBlock ? NET_FW_ACTION_BLOCK
                                                             : NET_FW_ACTION_ALLOW),
      item->put_Direction(rule.direction == FirewallDirection::kOut ? NET_FW_RULE_DIR_OUT
                                                                    : NET_FW_RULE_DIR_IN),
      item->put_Profiles(rule.profiles),
      item->put_Enabled(rule.enabled ? VARIANT_TRUE : VARIANT_FALSE),
  };
  for (HRESULT step : steps) {
    if (FAILED(step)) return ErrorOf(step);
  }
  return ErrorOf(rules->Add(item.get()));
}

uint32_t FirewallRemoveRule(std::string_view name) {
  ComScope com;
  ComPtr<INetFwRules> rules;
  if (HRESULT hr = Rules(rules); FAILED(hr)) return ErrorOf(hr);
  Bstr bname(name);
  // Remove takes one rule of the name at a time; rules of the same name may be several.
  for (int guard = 0; guard < 1000; ++guard) {
    ComPtr<INetFwRule> item;
    // Looking the name up before each removal makes an absent name a success and ends the loop.
    // With two rules of the name, passes one and two remove them and the third finds none.
    if (FAILED(rules->Item(bname.get(), item.out())) || !item.get()) return kErrorSuccess;
    // A failed removal ends the call with its error; rules removed in earlier passes stay removed.
    if (HRESULT hr = rules->Remove(bname.get()); FAILED(hr)) return ErrorOf(hr);
  }
  return kErrorSuccess;
}

uint32_t FirewallSetApplicationName(std::string_view name, std::string_view path) {
  if (!Carriable(path)) return kErrorInvalidParameter;
  ComScope com;
  ComPtr<INetFwRule> item;
  HRESULT hr = Item(name, item);
  if (uint32_t error = FoundError(hr, item)) return error;
  Bstr application(path);
  // The object obtained from the collection stands for the live rule, so setting the property
  // changes the policy directly and no new Add is needed.
  return ErrorOf(item->put_ApplicationName(application.get()));
}

uint32_t FirewallSetEnabled(std::string_view name, bool enabled) {
  ComScope com;
  ComPtr<INetFwRule> item;
  HRESULT hr = Item(name, item);
  // A nonzero code covers both a failed lookup and a missing rule, so past this line item holds an
  // object.
  if (uint32_t error = FoundError(hr, item)) return error;
  return ErrorOf(item->put_Enabled(enabled ? VARIANT_TRUE : VARIANT_FALSE));
}

}  // namespace platform
