// The COM object of class Focuser: interface _Focuser (dual, IDispatch
// through the type library), ISupportErrorInfo. Each member is one call into
// the driver core plus the one error translation of com_error.h. The object
// lives in the apartment of the thread that creates it; its timers tick there
// while that thread pumps messages.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

#include "driver/focuser.h"
#include "platform/com/kavrel_interface.h"
#include "platform/win32/windows_platform_services.h"

namespace kavrel::com {

class FocuserObject final : public _Focuser, public ISupportErrorInfo {
 public:
  // A new object with one reference; fails with the driver's errors (425
  // while another Focuser exists) and platform errors.
  static FocuserObject* Create();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID interfaceId, LPOLESTR* names, UINT nameCount,
                                          LCID locale, DISPID* dispatchIds) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispatchId, REFIID interfaceId, LCID locale, WORD flags,
                                   DISPPARAMS* arguments, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) override;

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID interfaceId) override;

  // _Focuser, in slot order.
  HRESULT STDMETHODCALLTYPE get_Absolute(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_IsMoving(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_Link(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_Link(VARIANT_BOOL newVal) override;
  HRESULT STDMETHODCALLTYPE get_MaxIncrement(LONG* value) override;
  HRESULT STDMETHODCALLTYPE get_MaxStep(LONG* value) override;
  HRESULT STDMETHODCALLTYPE get_position(LONG* value) override;
  HRESULT STDMETHODCALLTYPE get_StepSize(float* value) override;
  HRESULT STDMETHODCALLTYPE get_TempComp(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_TempComp(VARIANT_BOOL newVal) override;
  HRESULT STDMETHODCALLTYPE get_TempCompAvailable(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_Temperature(float* value) override;
  HRESULT STDMETHODCALLTYPE Halt() override;
  HRESULT STDMETHODCALLTYPE SetupDialog() override;
  HRESULT STDMETHODCALLTYPE Move(LONG NewPosition) override;
  HRESULT STDMETHODCALLTYPE DecimalToHex(LONG pValue, LONG pLen, BSTR* result) override;

 private:
  FocuserObject();
  ~FocuserObject();

  std::atomic<ULONG> m_References = 1;
  ITypeInfo* m_TypeInfo = nullptr;
  // The services outlive the driver, which uses them until it is gone.
  win32::WindowsPlatformServices m_Services;
  std::unique_ptr<Focuser> m_Focuser;
};

}  // namespace kavrel::com
