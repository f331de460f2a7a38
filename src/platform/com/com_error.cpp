#include "platform/com/com_error.h"

#include <new>

#include "platform/com/automation_types.h"

namespace kavrel::com {

HRESULT ToHresult(int32_t number) {
  if (number < 0) return static_cast<HRESULT>(number);  // already a failure HRESULT
  if (number > 0 && number <= 0xFFFF) {
    return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, static_cast<uint32_t>(number));
  }
  return E_FAIL;
}

HRESULT ReportError(const DriverError& error, REFIID interfaceId) noexcept {
  const HRESULT result = ToHresult(error.Number());
  ICreateErrorInfo* creator = nullptr;
  if (FAILED(CreateErrorInfo(&creator))) return result;
  try {
    const AutomationString source(error.Source());
    const AutomationString description(error.Description());
    creator->SetGUID(interfaceId);
    creator->SetSource(source.Get());
    creator->SetDescription(description.Get());
  } catch (const std::exception&) {
    // Out of memory for the texts: the HRESULT alone still tells the failure.
  }
  IErrorInfo* errorInfo = nullptr;
  if (SUCCEEDED(creator->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&errorInfo)))) {
    SetErrorInfo(0, errorInfo);
    errorInfo->Release();
  }
  creator->Release();
  return result;
}

}  // namespace kavrel::com
