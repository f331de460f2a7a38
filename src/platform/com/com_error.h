// The one translation from the core's errors to COM: a DriverError's number
// becomes the HRESULT (a small automation error number such as 425 becomes
// MAKE_HRESULT(1, FACILITY_CONTROL, 425) = 0x800A01A9, as automation clients
// expect), its source and description go into the thread's IErrorInfo.
// ComCall wraps every member of the COM front end, so no member has a
// try/catch of its own.
#pragma once

#include <ole2.h>
#include <windows.h>

#include <cstdint>
#include <exception>

#include "errors/driver_error.h"

namespace kavrel::com {

// The failure HRESULT for a DriverError number.
HRESULT ToHresult(int32_t number);

// Publishes `error` as the thread's error information for `interfaceId` and
// returns its HRESULT.
HRESULT ReportError(const DriverError& error, REFIID interfaceId) noexcept;

// Runs `work`; any error that escapes it is reported and returned as its HRESULT.
template <class Work>
HRESULT ComCall(REFIID interfaceId, Work&& work) noexcept {
  try {
    work();
    return S_OK;
  } catch (...) {
    return ReportError(ToDriverError(std::current_exception()), interfaceId);
  }
}

// A property get or method with a result: checks the out pointer, then
// stores what `work` returns.
template <class Value, class Work>
HRESULT ComGet(REFIID interfaceId, Value* result, Work&& work) noexcept {
  if (result == nullptr) return E_POINTER;
  return ComCall(interfaceId, [&] { *result = work(); });
}

}  // namespace kavrel::com
