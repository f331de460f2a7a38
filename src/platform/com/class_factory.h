// The class factory of Focuser. One static instance per process; its
// references and LockServer count keep the DLL loaded. A creation refused by
// the single-instance guard fails here with 0x800A01A9 and its error
// information, before any object reaches the client.
#pragma once

#include <ole2.h>
#include <windows.h>

namespace kavrel::com {

class FocuserClassFactory final : public IClassFactory {
 public:
  static FocuserClassFactory& Instance();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID interfaceId,
                                           void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  FocuserClassFactory() = default;
  ~FocuserClassFactory() = default;
};

}  // namespace kavrel::com
