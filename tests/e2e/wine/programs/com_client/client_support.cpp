/*
 * Creates the focuser object from its ProgID and hands the tests the thread's error text, the
 * driver's registry settings and a simulator's frame log. COM results and frame logs come back as
 * plain narrow strings, so tests can compare them with literals, while settings are widened for
 * the registry calls. ClearProfile and WriteSetting work on the same key in the same registry
 * view, so settings have to be written after a clear. FrameLogOnce polls FrameLog until the
 * caller's condition holds or time runs out.
 */
#include "client_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kavrel::client {
namespace {

constexpr const wchar_t* kProfileKey = L"SOFTWARE\\ASCOM\\Focuser Drivers\\Kavrel.focuser";

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());  // the settings are ASCII
}

std::string Narrow(BSTR text) {
  std::string narrow;
  // A null BSTR is a legal empty string, so it narrows to "".
  if (text == nullptr) return narrow;
  for (UINT i = 0; i < SysStringLen(text); ++i) narrow += static_cast<char>(text[i]);
  return narrow;
}

}  // namespace

ComPointer<_Focuser> CreateFocuser(HRESULT& result) {
  CLSID classId{};
  result = CLSIDFromProgID(L"Kavrel.Focuser", &classId);
  if (FAILED(result)) return nullptr;
  _Focuser* focuser = nullptr;
  result = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID__Focuser,
                            reinterpret_cast<void**>(&focuser));
  return ComPointer<_Focuser>(SUCCEEDED(result) ? focuser : nullptr);
}

ErrorText TakeErrorInfo() {
  ErrorText text;
  IErrorInfo* info = nullptr;
  // With no error object pending, GetErrorInfo returns S_FALSE, which is a success code; hence the
  // comparison with S_OK.
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return text;
  text.present = true;
  BSTR source = nullptr;
  BSTR description = nullptr;
  info->GetSource(&source);
  info->GetDescription(&description);
  text.source = Narrow(source);
  text.description = Narrow(description);
  SysFreeString(source);
  SysFreeString(description);
  info->Release();
  return text;
}

void ClearProfile() {
  HKEY drivers = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASCOM\\Focuser Drivers", 0,
                    KEY_ALL_ACCESS | KEY_WOW64_32KEY, &drivers) == ERROR_SUCCESS) {
    // Deletes only the driver's own subtree; a missing one needs no handling, as the result is
    // ignored.
    RegDeleteTreeW(drivers, L"Kavrel.focuser");
    RegCloseKey(drivers);
  }
}

void WriteSetting(const std::string& name, const std::string& value) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProfileKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                  nullptr, &key, nullptr);
  const std::wstring wideName = Wide(name);
  const std::wstring wideValue = Wide(value);
  // REG_SZ data is counted in bytes with its terminator: "Fast" is (4 + 1) * 2 = 10.
  RegSetValueExW(key, wideName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wideValue.c_str()),
                 static_cast<DWORD>((wideValue.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

std::string FrameLog(const char* variable) {
  const char* unixPath = std::getenv(variable);
  if (unixPath == nullptr || *unixPath == '\0') return {};
  // Wine's drive Z: is the Unix root.
  std::string path = std::string("Z:") + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string FrameLogOnce(const char* variable, const std::function<bool(const std::string&)>& holds,
                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string log = FrameLog(variable);
  // A timeout isn't reported: the last log is returned either way, so callers must check it again.
  while (!holds(log) && std::chrono::steady_clock::now() < deadline) {
    Sleep(20);
    log = FrameLog(variable);
  }
  return log;
}

std::string Hex4(int value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%04X", value);
  return text;
}

}  // namespace kavrel::client
