#include "platform/com/type_library.h"

#include <ole2.h>

#include <cstdio>
#include <string>

#include "errors/errors.h"
#include "platform/com/kavrel_interface.h"
#include "platform/com/module.h"
#include "platform/win32/text_conversion.h"

namespace kavrel::com {
namespace {

[[noreturn]] void FailTypeLibrary(const std::string& what, HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(result));
  throw DriverError(result, errors::kComponentSource,
                    "Cannot " + what + " the type library of " + win32::Narrow(ModulePath()) +
                        " (" + code + ").");
}

}  // namespace

ITypeLib* LoadKavrelTypeLibrary() {
  ITypeLib* library = nullptr;
  const HRESULT result = LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, &library);
  if (FAILED(result)) FailTypeLibrary("load", result);
  return library;
}

ITypeInfo* LoadFocuserTypeInfo() {
  ITypeLib* library = LoadKavrelTypeLibrary();
  ITypeInfo* typeInfo = nullptr;
  const HRESULT result = library->GetTypeInfoOfGuid(IID__Focuser, &typeInfo);
  library->Release();
  if (FAILED(result)) FailTypeLibrary("find _Focuser in", result);
  return typeInfo;
}

}  // namespace kavrel::com
