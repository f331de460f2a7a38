// What the C++ client tests of Kavrel.dll share: owned COM pointers, creating
// a Focuser through the registered class, the thread's error information,
// the driver's registry profile, and the simulated controller's frame log.
#pragma once

#include <ole2.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/com/kavrel_interface.h"

namespace kavrel::client {

struct Releaser {
  void operator()(IUnknown* object) const {
    if (object != nullptr) object->Release();
  }
};
template <class Interface>
using ComPointer = std::unique_ptr<Interface, Releaser>;

// CoCreateInstance of the ProgID's class; the object is null on failure.
ComPointer<_Focuser> CreateFocuser(HRESULT& result);

struct ErrorText {
  bool present = false;
  std::string source;
  std::string description;
};
// Takes the thread's error information (GetErrorInfo clears it).
ErrorText TakeErrorInfo();

// The driver's settings in the ASCOM profile (HKLM, 32-bit view).
void ClearProfile();
void WriteSetting(const std::string& name, const std::string& value);

// The frames a simulated controller logged so far, from the file named by the
// environment variable `variable` (a Unix path); empty when there is none.
std::string FrameLog(const char* variable);
// The frame log once `holds` is true of it, or as it stands after `timeout`:
// the simulator writes its log from its own process, a moment after the frame.
std::string FrameLogOnce(const char* variable, const std::function<bool(const std::string&)>& holds,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The hexadecimal form the driver sends for a position ("4FC4" for 20420).
std::string Hex4(int value);

}  // namespace kavrel::client
