#include "platform/win32/registry_profile.h"

#include <cstring>
#include <vector>

#include "errors/errors.h"
#include "platform/win32/system_message.h"
#include "platform/win32/text_conversion.h"

namespace kavrel::win32 {
namespace {

// ASCOM keeps one profile for 32- and 64-bit programs in the 32-bit view.
constexpr REGSAM kProfileView = KEY_WOW64_32KEY;

class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (m_Key != nullptr) RegCloseKey(m_Key);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  HKEY* Receive() { return &m_Key; }
  HKEY Get() const { return m_Key; }

 private:
  HKEY m_Key = nullptr;
};

[[noreturn]] void FailProfile(const std::string& what, const std::string& key, LSTATUS status) {
  std::string advice;
  if (status == ERROR_ACCESS_DENIED)
    advice = " Run the program once as administrator to create it.";
  throw DriverError(errors::kProfileFailure, errors::kProfileSource,
                    "Cannot " + what + " in the registry key " + key + ": " +
                        SystemMessage(static_cast<uint32_t>(status)) + advice);
}

}  // namespace

RegistryProfile::RegistryProfile(HKEY root, std::wstring baseKey)
    : m_Root(root), m_BaseKey(std::move(baseKey)) {}

void RegistryProfile::DeviceType(const std::string& deviceType) { m_DeviceType = deviceType; }

std::wstring RegistryProfile::DriverKey(const std::string& driverId,
                                        const std::string& subKey) const {
  if (m_DeviceType.empty()) {
    throw DriverError(errors::kProfileFailure, errors::kProfileSource,
                      "The profile's device type is not set.");
  }
  if (driverId.empty()) {
    throw DriverError(errors::kProfileFailure, errors::kProfileSource,
                      "The profile needs a driver ID.");
  }
  std::wstring key = m_BaseKey + L"\\" + Widen(m_DeviceType) + L" Drivers\\" + Widen(driverId);
  if (!subKey.empty()) key += L"\\" + Widen(subKey);
  return key;
}

std::string RegistryProfile::KeyText(const std::string& driverId, const std::string& subKey) const {
  const std::string root = m_Root == HKEY_LOCAL_MACHINE  ? "HKEY_LOCAL_MACHINE"
                           : m_Root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER"
                                                         : "registry";
  return root + "\\" + Narrow(DriverKey(driverId, subKey));
}

void RegistryProfile::SetText(const std::string& driverId, const std::string& subKey,
                              const std::string& name, const std::string& value) {
  const std::wstring keyPath = DriverKey(driverId, subKey);
  KeyHandle key;
  LSTATUS status = RegCreateKeyExW(m_Root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE | kProfileView, nullptr, key.Receive(), nullptr);
  if (status != ERROR_SUCCESS) FailProfile("create", KeyText(driverId, subKey), status);
  const std::wstring wideName = Widen(name);
  const std::wstring wideValue = Widen(value);
  status = RegSetValueExW(key.Get(), wideName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(wideValue.c_str()),
                          static_cast<DWORD>((wideValue.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) {
    FailProfile("write \"" + name + "\"", KeyText(driverId, subKey), status);
  }
}

void RegistryProfile::Register(const std::string& driverId, const std::string& description) {
  SetText(driverId, "", "", description);
}

void RegistryProfile::WriteValue(const std::string& driverId, const std::string& name,
                                 const std::string& value, const std::string& subKey) {
  SetText(driverId, subKey, name, value);
}

std::string RegistryProfile::GetValue(const std::string& driverId, const std::string& name,
                                      const std::string& subKey) {
  const std::wstring keyPath = DriverKey(driverId, subKey);
  KeyHandle key;
  LSTATUS status =
      RegOpenKeyExW(m_Root, keyPath.c_str(), 0, KEY_QUERY_VALUE | kProfileView, key.Receive());
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS) FailProfile("open", KeyText(driverId, subKey), status);
  const std::wstring wideName = Widen(name);
  for (;;) {
    DWORD type = 0;
    DWORD size = 0;
    status = RegQueryValueExW(key.Get(), wideName.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS) {
      FailProfile("read \"" + name + "\"", KeyText(driverId, subKey), status);
    }
    std::vector<BYTE> data(size + sizeof(wchar_t));
    status = RegQueryValueExW(key.Get(), wideName.c_str(), nullptr, &type, data.data(), &size);
    if (status == ERROR_MORE_DATA) continue;  // grew between the two calls
    if (status != ERROR_SUCCESS) {
      FailProfile("read \"" + name + "\"", KeyText(driverId, subKey), status);
    }
    if (type == REG_DWORD && size == sizeof(DWORD)) {
      DWORD number = 0;
      memcpy(&number, data.data(), sizeof(number));
      return std::to_string(number);
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      throw DriverError(
          errors::kProfileFailure, errors::kProfileSource,
          "The value \"" + name + "\" in " + KeyText(driverId, subKey) + " is not text.");
    }
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return Narrow(text);
  }
}

}  // namespace kavrel::win32
