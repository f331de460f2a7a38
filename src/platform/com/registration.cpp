// Self-registration of the one class: CLSID with its in-process server and
// the apartment threading model, the ProgID, the type library and, through
// RegisterTypeLib, the interface _Focuser. The ASCOM profile store is not
// touched here; each new Focuser registers itself there.
#include <ole2.h>
#include <windows.h>

#include <string>

#include "platform/com/kavrel_interface.h"
#include "platform/com/module.h"

namespace kavrel::com {
namespace {

constexpr const wchar_t* kProgId = L"Kavrel.Focuser";
constexpr const wchar_t* kClassDescription =
    L"Kavrel ASCOM Focuser driver for serial focus controllers";

std::wstring GuidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

HRESULT SetKeyValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY handle = nullptr;
  LSTATUS status =
      RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &handle, nullptr);
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
  }
  return HRESULT_FROM_WIN32(status);
}

HRESULT DeleteTree(const std::wstring& key) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  return status == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT RegisterClassKeys(const std::wstring& modulePath) {
  const std::wstring classKey = L"CLSID\\" + GuidText(CLSID_Focuser);
  const struct {
    std::wstring key;
    const wchar_t* name;
    std::wstring value;
  } entries[] = {
      {classKey, nullptr, kClassDescription},
      {classKey + L"\\InprocServer32", nullptr, modulePath},
      {classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {classKey + L"\\ProgID", nullptr, kProgId},
      {classKey + L"\\TypeLib", nullptr, GuidText(LIBID_Kavrel)},
      {classKey + L"\\VERSION", nullptr, L"1.0"},
      {classKey + L"\\Programmable", nullptr, L""},
      {kProgId, nullptr, kClassDescription},
      {std::wstring(kProgId) + L"\\CLSID", nullptr, GuidText(CLSID_Focuser)},
  };
  for (const auto& entry : entries) {
    const HRESULT result = SetKeyValue(entry.key, entry.name, entry.value);
    if (FAILED(result)) return result;
  }
  return S_OK;
}

HRESULT RegisterTypeLibrary(std::wstring modulePath) {
  ITypeLib* library = nullptr;
  HRESULT result = LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, &library);
  if (FAILED(result)) return result;
  result = RegisterTypeLib(library, modulePath.data(), nullptr);
  library->Release();
  return result;
}

bool KeyExists(const std::wstring& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(handle);
  return true;
}

HRESULT UnregisterAll() {
  HRESULT result = S_OK;
  // A library that is not registered is gone already.
  if (KeyExists(L"TypeLib\\" + GuidText(LIBID_Kavrel))) {
    result = UnRegisterTypeLib(LIBID_Kavrel, 1, 0, LOCALE_NEUTRAL, SYS_WIN64);
  }
  const HRESULT classResult = DeleteTree(L"CLSID\\" + GuidText(CLSID_Focuser));
  const HRESULT progIdResult = DeleteTree(kProgId);
  if (FAILED(result)) return result;
  return FAILED(classResult) ? classResult : progIdResult;
}

}  // namespace
}  // namespace kavrel::com

STDAPI DllRegisterServer() {
  const std::wstring modulePath = kavrel::com::ModulePath();
  if (modulePath.empty()) return HRESULT_FROM_WIN32(GetLastError());
  HRESULT result = kavrel::com::RegisterClassKeys(modulePath);
  if (SUCCEEDED(result)) result = kavrel::com::RegisterTypeLibrary(modulePath);
  if (FAILED(result)) kavrel::com::UnregisterAll();
  return result;
}

STDAPI DllUnregisterServer() { return kavrel::com::UnregisterAll(); }
