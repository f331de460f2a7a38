// Creating Focuser through COM: one object per process. A second creation
// fails in the class factory with 0x800A01A9 (error 425) and its error
// information; once the first object is released a creation succeeds again.
// Member failures reach the client as their number with IErrorInfo set.
#include <gtest/gtest.h>
#include <windows.h>

#include "client_support.h"

namespace kavrel::client {
namespace {

// Severity bit set, facility 0x00A (10), code 0x01A9 = 256 + 169 = 425.
constexpr HRESULT kInUse = static_cast<HRESULT>(0x800A01A9);

TEST(CreationTest, SecondFocuserIsRefusedWith425UntilTheFirstIsReleased) {
  HRESULT result = E_FAIL;
  ComPointer<_Focuser> first = CreateFocuser(result);
  ASSERT_EQ(result, S_OK);

  ComPointer<_Focuser> second = CreateFocuser(result);
  EXPECT_EQ(result, kInUse);
  EXPECT_EQ(HRESULT_FACILITY(result), FACILITY_CONTROL);
  EXPECT_EQ(HRESULT_CODE(result), 425);
  EXPECT_FALSE(second);
  // Reading the error text also clears it from the thread, so it has to be kept in a local, and
  // read before further COM calls can replace it.
  const ErrorText error = TakeErrorInfo();
  ASSERT_TRUE(error.present);
  EXPECT_EQ(error.source, "Kavrel");
  EXPECT_EQ(error.description, "Invalid object use: Only one program can use this Focuser.");

  // The refused creation left the first object alone.
  VARIANT_BOOL linked = VARIANT_TRUE;
  // `linked` starts as VARIANT_TRUE, so a getter that returned S_OK without writing its result
  // would fail the next check.
  EXPECT_EQ(first->get_Link(&linked), S_OK);
  EXPECT_EQ(linked, VARIANT_FALSE);

  // The release has to come before the third creation; while `first` holds its reference, the
  // class refuses another object.
  first.reset();
  ComPointer<_Focuser> third = CreateFocuser(result);
  EXPECT_EQ(result, S_OK);
  EXPECT_TRUE(third);
}

TEST(CreationTest, FocuserSupportsErrorInfoOnItsInterface) {
  HRESULT result = E_FAIL;
  ComPointer<_Focuser> focuser = CreateFocuser(result);
  ASSERT_EQ(result, S_OK);
  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(focuser->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)),
            S_OK);
  // QueryInterface added a reference; the owner releases it at the end of the test, before
  // `focuser` lets go of its own.
  ComPointer<ISupportErrorInfo> owned(support);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID__Focuser), S_OK);
}

TEST(CreationTest, VtableCallsReturnTheErrorNumberWithErrorInfo) {
  HRESULT result = E_FAIL;
  ComPointer<_Focuser> focuser = CreateFocuser(result);
  ASSERT_EQ(result, S_OK);
  float value = 0;
  EXPECT_EQ(focuser->get_StepSize(&value), static_cast<HRESULT>(0x80040400));
  ErrorText error = TakeErrorInfo();
  EXPECT_EQ(error.source, "Kavrel Focuser Driver");
  // The comparison is exact, including the two spaces after StepSize.
  EXPECT_EQ(error.description, "Property StepSize  is not implemented in this driver.");
  EXPECT_EQ(focuser->get_Temperature(nullptr), E_POINTER);
  BSTR text = nullptr;
  // 2020 is 0x7E4, three digits, so the width of 4 adds the leading zero. The returned string
  // belongs to the caller.
  ASSERT_EQ(focuser->DecimalToHex(2020, 4, &text), S_OK);
  EXPECT_STREQ(text, L"07E4");
  SysFreeString(text);
}

TEST(CreationTest, LateBoundCallsFillExcepInfo) {
  HRESULT result = E_FAIL;
  ComPointer<_Focuser> focuser = CreateFocuser(result);
  ASSERT_EQ(result, S_OK);
  // GetIDsOfNames takes non-const strings, so the name is a local array rather than a literal.
  OLECHAR name[] = L"Temperature";
  LPOLESTR names[] = {name};
  DISPID dispatchId = 0;
  ASSERT_EQ(focuser->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispatchId), S_OK);
  EXPECT_EQ(dispatchId, 0x68030000);
  DISPPARAMS none{};
  VARIANT value;
  VariantInit(&value);
  EXCEPINFO exception{};
  // Invoke reports only that the member raised an error; the number that a vtable call would
  // return directly arrives in `scode`.
  EXPECT_EQ(focuser->Invoke(dispatchId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                            &value, &exception, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, static_cast<SCODE>(0x80040400));
  EXPECT_STREQ(exception.bstrSource, L"Kavrel Focuser Driver");
  EXPECT_STREQ(exception.bstrDescription,
               L"Property Temperature is not implemented in this driver.");
  // The caller owns the three strings. The structure was zeroed, so one the driver left unset is
  // null, which SysFreeString ignores.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
}

}  // namespace
}  // namespace kavrel::client
