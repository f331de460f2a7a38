#include "platform/com/class_factory.h"

#include "platform/com/com_error.h"
#include "platform/com/focuser_object.h"
#include "platform/com/module.h"

namespace kavrel::com {

FocuserClassFactory& FocuserClassFactory::Instance() {
  static FocuserClassFactory factory;
  return factory;
}

HRESULT STDMETHODCALLTYPE FocuserClassFactory::QueryInterface(REFIID interfaceId, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(interfaceId, IID_IUnknown) || IsEqualIID(interfaceId, IID_IClassFactory)) {
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The factory lives as long as the DLL; its references only keep the DLL loaded.
ULONG STDMETHODCALLTYPE FocuserClassFactory::AddRef() {
  ModuleAddRef();
  return 2;
}

ULONG STDMETHODCALLTYPE FocuserClassFactory::Release() {
  ModuleRelease();
  return 1;
}

HRESULT STDMETHODCALLTYPE FocuserClassFactory::CreateInstance(IUnknown* outer, REFIID interfaceId,
                                                              void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  HRESULT result = S_OK;
  const HRESULT creation = ComCall(IID_IClassFactory, [&] {
    FocuserObject* focuser = FocuserObject::Create();
    result = focuser->QueryInterface(interfaceId, object);
    focuser->Release();
  });
  return FAILED(creation) ? creation : result;
}

HRESULT STDMETHODCALLTYPE FocuserClassFactory::LockServer(BOOL lock) {
  if (lock) {
    ModuleAddRef();
  } else {
    ModuleRelease();
  }
  return S_OK;
}

}  // namespace kavrel::com
