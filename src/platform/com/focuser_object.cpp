#include "platform/com/focuser_object.h"

#include <string>

#include "platform/com/automation_types.h"
#include "platform/com/com_error.h"
#include "platform/com/module.h"
#include "platform/com/type_library.h"

namespace kavrel::com {

FocuserObject* FocuserObject::Create() { return new FocuserObject(); }

FocuserObject::FocuserObject() {
  m_TypeInfo = LoadFocuserTypeInfo();
  try {
    // The apartment's error sink: an error escaping a Tick has no caller to
    // go to, so it goes to the debugger output.
    m_Services.GetApartment().SetErrorSink([](const DriverError& error) {
      const std::string text = "Kavrel: " + error.Description() + " (" + error.Source() + ")\n";
      OutputDebugStringA(text.c_str());
    });
    m_Focuser = std::make_unique<Focuser>(m_Services);
  } catch (...) {
    m_TypeInfo->Release();
    throw;
  }
  ModuleAddRef();
}

FocuserObject::~FocuserObject() {
  m_Focuser.reset();
  m_TypeInfo->Release();
  ModuleRelease();
}

HRESULT STDMETHODCALLTYPE FocuserObject::QueryInterface(REFIID interfaceId, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(interfaceId, IID_IUnknown) || IsEqualIID(interfaceId, IID_IDispatch) ||
      IsEqualIID(interfaceId, IID__Focuser)) {
    *object = static_cast<_Focuser*>(this);
  } else if (IsEqualIID(interfaceId, IID_ISupportErrorInfo)) {
    *object = static_cast<ISupportErrorInfo*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE FocuserObject::AddRef() { return ++m_References; }

ULONG STDMETHODCALLTYPE FocuserObject::Release() {
  const ULONG references = --m_References;
  if (references == 0) delete this;
  return references;
}

HRESULT STDMETHODCALLTYPE FocuserObject::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FocuserObject::GetTypeInfo(UINT index, LCID, ITypeInfo** typeInfo) {
  if (typeInfo == nullptr) return E_POINTER;
  *typeInfo = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  m_TypeInfo->AddRef();
  *typeInfo = m_TypeInfo;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FocuserObject::GetIDsOfNames(REFIID interfaceId, LPOLESTR* names,
                                                       UINT nameCount, LCID, DISPID* dispatchIds) {
  if (!IsEqualIID(interfaceId, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  return DispGetIDsOfNames(m_TypeInfo, names, nameCount, dispatchIds);
}

HRESULT STDMETHODCALLTYPE FocuserObject::Invoke(DISPID dispatchId, REFIID interfaceId, LCID,
                                                WORD flags, DISPPARAMS* arguments, VARIANT* result,
                                                EXCEPINFO* exception, UINT* argumentError) {
  if (!IsEqualIID(interfaceId, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  // The type library's Invoke calls the vtable member and, when it fails,
  // fills EXCEPINFO from the error information that member set.
  return m_TypeInfo->Invoke(static_cast<_Focuser*>(this), dispatchId, flags, arguments, result,
                            exception, argumentError);
}

HRESULT STDMETHODCALLTYPE FocuserObject::InterfaceSupportsErrorInfo(REFIID interfaceId) {
  return IsEqualIID(interfaceId, IID__Focuser) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE FocuserObject::get_Absolute(VARIANT_BOOL* value) {
  return ComGet(IID__Focuser, value, [&] { return ToVariantBool(m_Focuser->Absolute()); });
}

HRESULT STDMETHODCALLTYPE FocuserObject::get_IsMoving(VARIANT_BOOL* value) {
  return ComGet(IID__Focuser, value, [&] { return ToVariantBool(m_Focuser->IsMoving()); });
}

HRESULT STDMETHODCALLTYPE FocuserObject::get_Link(VARIANT_BOOL* value) {
  return ComGet(IID__Focuser, value, [&] { return ToVariantBool(m_Focuser->Link()); });
}

HRESULT STDMETHODCALLTYPE FocuserObject::put_Link(VARIANT_BOOL newVal) {
  return ComCall(IID__Focuser, [&] { m_Focuser->Link(FromVariantBool(newVal)); });
}

HRESULT STDMETHODCALLTYPE FocuserObject::get_MaxIncrement(LONG* value) {
  return ComGet(IID__Focuser, value, [&] { return LONG{m_Focuser->MaxIncrement()}; });
}

HRESULT STDMETHODCALLTYPE FocuserObject::get_MaxStep(LONG* value) {
  return ComGet(IID__Focuser, value, [&] { return LONG{m_Focuser->MaxStep()}; });
}

HRESULT STDMETHODCALLTYPE FocuserObject::get_position(LONG* value) {
  return ComGet(IID__Focuser, value, [&] { return LONG{m_Focuser->position()}; });
}

HRESULT STDMETHODCALLTYPE FocuserObject::get_StepSize(float* value) {
  return ComGet(IID__Focuser, value, [&] { return m_Focuser->StepSize(); });
}

HRESULT STDMETHODCALLTYPE FocuserObject::get_TempComp(VARIANT_BOOL* value) {
  return ComGet(IID__Focuser, value, [&] { return ToVariantBool(m_Focuser->TempComp()); });
}

HRESULT STDMETHODCALLTYPE FocuserObject::put_TempComp(VARIANT_BOOL newVal) {
  return ComCall(IID__Focuser, [&] { m_Focuser->TempComp(FromVariantBool(newVal)); });
}

HRESULT STDMETHODCALLTYPE FocuserObject::get_TempCompAvailable(VARIANT_BOOL* value) {
  return ComGet(IID__Focuser, value, [&] { return ToVariantBool(m_Focuser->TempCompAvailable()); });
}

HRESULT STDMETHODCALLTYPE FocuserObject::get_Temperature(float* value) {
  return ComGet(IID__Focuser, value, [&] { return m_Focuser->Temperature(); });
}

HRESULT STDMETHODCALLTYPE FocuserObject::Halt() {
  return ComCall(IID__Focuser, [&] { m_Focuser->Halt(); });
}

HRESULT STDMETHODCALLTYPE FocuserObject::SetupDialog() {
  return ComCall(IID__Focuser, [&] { m_Focuser->SetupDialog(); });
}

HRESULT STDMETHODCALLTYPE FocuserObject::Move(LONG NewPosition) {
  return ComCall(IID__Focuser, [&] { m_Focuser->Move(NewPosition); });
}

HRESULT STDMETHODCALLTYPE FocuserObject::DecimalToHex(LONG pValue, LONG pLen, BSTR* result) {
  return ComGet(IID__Focuser, result,
                [&] { return AutomationString(m_Focuser->DecimalToHex(pValue, pLen)).Detach(); });
}

}  // namespace kavrel::com
