#include "windows_toasts.h"

#include <windows.h>

#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <cstdio>

#include "toast_content.h"

namespace vantor::toasts {
namespace {

// The methods of the Windows Runtime's interfaces that are called here, in their places in the
// interfaces' method tables (after IInspectable's); the methods after the last one called are
// left out.
struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};
struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable* content,
                                                            IInspectable** notification) = 0;
};
struct IToastNotification2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Tag(HSTRING value) = 0;
};
struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IInspectable** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING applicationId,
                                                              IInspectable** notifier) = 0;
};
struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IInspectable* notification) = 0;
};

// Windows.Data.Xml.Dom.IXmlDocumentIO, IXmlDocument; Windows.UI.Notifications.IToastNotificationFactory,
// IToastNotification2, IToastNotificationManagerStatics.
constexpr IID kXmlDocumentIoId = {
    0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
constexpr IID kXmlDocumentId = {0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
constexpr IID kToastNotificationFactoryId = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
constexpr IID kToastNotification2Id = {
    0x9dfb9fd1, 0x143a, 0x490e, {0x90, 0xbf, 0xb9, 0xfb, 0xa7, 0x13, 0x2d, 0xe7}};
constexpr IID kToastNotificationManagerStaticsId = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};

std::string hresultText(const char* what, HRESULT result) {
  char text[160];
  std::snprintf(text, sizeof text, "%s failed (HRESULT 0x%08lX)", what, static_cast<unsigned long>(result));
  return text;
}

void check(HRESULT result, const char* what) {
  if (FAILED(result)) throw ToastError(hresultText(what, result));
}

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0)
    throw ToastError("MultiByteToWideChar failed (error " + std::to_string(GetLastError()) + ")");
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

// One reference to a COM object, released at the end of its scope.
template <typename T>
class Ref {
 public:
  Ref() = default;
  ~Ref() {
    if (object_) object_->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  void** out() { return reinterpret_cast<void**>(&object_); }
  IInspectable** outInspectable() { return reinterpret_cast<IInspectable**>(&object_); }

 private:
  T* object_ = nullptr;
};

class HString {
 public:
  explicit HString(const std::wstring& text) {
    check(WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &string_),
          "WindowsCreateString");
  }
  ~HString() { WindowsDeleteString(string_); }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  HSTRING get() const { return string_; }

 private:
  HSTRING string_ = nullptr;
};

// The Windows Runtime on this thread for one call: the program's thread is a single-threaded
// apartment already, and then this only counts one more use of it.
class RuntimeScope {
 public:
  RuntimeScope() {
    const HRESULT result = RoInitialize(RO_INIT_SINGLETHREADED);
    if (FAILED(result) && result != RPC_E_CHANGED_MODE) throw ToastError(hresultText("RoInitialize", result));
    initialized_ = SUCCEEDED(result);
  }
  ~RuntimeScope() {
    if (initialized_) RoUninitialize();
  }
  RuntimeScope(const RuntimeScope&) = delete;
  RuntimeScope& operator=(const RuntimeScope&) = delete;

 private:
  bool initialized_ = false;
};

void setString(HKEY key, const wchar_t* name, const std::wstring& value) {
  const LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS)
    throw ToastError("RegSetValueExW failed (error " + std::to_string(status) + ")");
}

}  // namespace

std::wstring identityKeyPath(const std::string& appUserModelId) {
  return L"Software\\Classes\\AppUserModelId\\" + widen(appUserModelId);
}

bool registerToastIdentity(const ToastIdentity& identity) {
  if (!isAppUserModelId(identity.appUserModelId) || !isActivatorGuid(identity.activatorGuid)) return false;
  const std::wstring displayName = widen(identity.displayName);
  HKEY key = nullptr;
  const LSTATUS status =
      RegCreateKeyExW(HKEY_CURRENT_USER, identityKeyPath(identity.appUserModelId).c_str(), 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS)
    throw ToastError("RegCreateKeyExW failed (error " + std::to_string(status) + ")");
  try {
    setString(key, L"DisplayName", displayName);
    setString(key, L"CustomActivator", L"{" + widen(identity.activatorGuid) + L"}");
  } catch (...) {
    RegCloseKey(key);
    throw;
  }
  RegCloseKey(key);
  return true;
}

void showToast(const std::string& appUserModelId, int id, const std::string& xml) {
  const RuntimeScope runtime;

  Ref<IInspectable> document;
  check(RoActivateInstance(HString(L"Windows.Data.Xml.Dom.XmlDocument").get(), document.outInspectable()),
        "RoActivateInstance(XmlDocument)");
  Ref<IXmlDocumentIO> documentIo;
  check(document->QueryInterface(kXmlDocumentIoId, documentIo.out()), "QueryInterface(IXmlDocumentIO)");
  check(documentIo->LoadXml(HString(widen(xml)).get()), "IXmlDocumentIO::LoadXml");
  Ref<IInspectable> content;
  check(document->QueryInterface(kXmlDocumentId, content.out()), "QueryInterface(IXmlDocument)");

  Ref<IToastNotificationFactory> factory;
  check(RoGetActivationFactory(HString(L"Windows.UI.Notifications.ToastNotification").get(),
                               kToastNotificationFactoryId, factory.out()),
        "RoGetActivationFactory(ToastNotification)");
  Ref<IInspectable> toast;
  check(factory->CreateToastNotification(content.get(), toast.outInspectable()), "CreateToastNotification");
  Ref<IToastNotification2> tagged;
  check(toast->QueryInterface(kToastNotification2Id, tagged.out()), "QueryInterface(IToastNotification2)");
  check(tagged->put_Tag(HString(std::to_wstring(id)).get()), "IToastNotification2::put_Tag");

  Ref<IToastNotificationManagerStatics> manager;
  check(RoGetActivationFactory(HString(L"Windows.UI.Notifications.ToastNotificationManager").get(),
                               kToastNotificationManagerStaticsId, manager.out()),
        "RoGetActivationFactory(ToastNotificationManager)");
  Ref<IToastNotifier> notifier;
  check(manager->CreateToastNotifierWithId(HString(widen(appUserModelId)).get(), notifier.outInspectable()),
        "CreateToastNotifierWithId");
  check(notifier->Show(toast.get()), "IToastNotifier::Show");
}

bool playAlertBeep() { return MessageBeep(MB_OK) != FALSE; }

}  // namespace vantor::toasts
