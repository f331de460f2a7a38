// The registered type library as a compiled ASCOM client sees it: names,
// kinds, dispatch ids, vtable slots and types of the sixteen members of
// _Focuser in their fixed order, the interface flags, the class and its help
// string, and the file version of Kavrel.dll with its OLESelfRegister mark
// and its description.
#include <gtest/gtest.h>
#include <ole2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "client_support.h"

namespace kavrel::client {
namespace {

// Expected in three places: the help of the class, the help of the interface and the
// FileDescription of the DLL.
constexpr const char* kHelpString = "Kavrel ASCOM Focuser driver for serial focus controllers";

// One row per vtable function, not per name: a property that can be read and written takes two
// rows with the same dispatch id, as Link and TempComp do.
struct ExpectedMember {
  const char* name;
  INVOKEKIND kind;
  MEMBERID dispatchId;
  VARTYPE valueType;  // the property's value, the method's argument or result; VT_EMPTY for none
  short parameterCount;
};

// Slot order of the interface, from the first member after IDispatch's seven.
const ExpectedMember kMembers[] = {
    {"Absolute", INVOKE_PROPERTYGET, 0x68030009, VT_BOOL, 1},
    {"IsMoving", INVOKE_PROPERTYGET, 0x68030008, VT_BOOL, 1},
    {"Link", INVOKE_PROPERTYGET, 0x68030007, VT_BOOL, 1},
    {"Link", INVOKE_PROPERTYPUT, 0x68030007, VT_BOOL, 1},
    {"MaxIncrement", INVOKE_PROPERTYGET, 0x68030006, VT_I4, 1},
    {"MaxStep", INVOKE_PROPERTYGET, 0x68030005, VT_I4, 1},
    {"position", INVOKE_PROPERTYGET, 0x68030004, VT_I4, 1},
    {"StepSize", INVOKE_PROPERTYGET, 0x68030003, VT_R4, 1},
    {"TempComp", INVOKE_PROPERTYGET, 0x68030002, VT_BOOL, 1},
    {"TempComp", INVOKE_PROPERTYPUT, 0x68030002, VT_BOOL, 1},
    {"TempCompAvailable", INVOKE_PROPERTYGET, 0x68030001, VT_BOOL, 1},
    {"Temperature", INVOKE_PROPERTYGET, 0x68030000, VT_R4, 1},
    {"Halt", INVOKE_FUNC, 0x60030011, VT_EMPTY, 0},
    {"SetupDialog", INVOKE_FUNC, 0x60030012, VT_EMPTY, 0},
    {"Move", INVOKE_FUNC, 0x60030013, VT_I4, 1},
    {"DecimalToHex", INVOKE_FUNC, 0x6003001d, VT_BSTR, 3},
};

// Narrows like the client's other helper but also frees the string, so each BSTR may be passed
// only once. Null gives "", which covers a help string that is absent.
std::string Text(BSTR text) {
  std::string narrow;
  for (UINT i = 0; text != nullptr && i < SysStringLen(text); ++i) {
    narrow += static_cast<char>(text[i]);
  }
  SysFreeString(text);
  return narrow;
}

class TypeLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ITypeLib* library = nullptr;
    // Loads through the registry, so the test depends on the library being registered, not just on
    // the file being there.
    ASSERT_EQ(LoadRegTypeLib(LIBID_Kavrel, 1, 0, LOCALE_NEUTRAL, &library), S_OK)
        << "type library Kavrel 1.0 is not registered";
    m_Library.reset(library);
  }
  // The vtable side of the dual interface.
  ComPointer<ITypeInfo> InterfaceInfo() {
    ITypeInfo* dispatchInfo = nullptr;
    EXPECT_EQ(m_Library->GetTypeInfoOfGuid(IID__Focuser, &dispatchInfo), S_OK);
    ComPointer<ITypeInfo> dispatch(dispatchInfo);
    HREFTYPE reference = 0;
    ITypeInfo* interfaceInfo = nullptr;
    // Index -1 asks a dual dispinterface for its paired vtable interface. Without this step the
    // type information would describe the dispatch view, where return types and parameters are
    // shaped differently.
    EXPECT_EQ(dispatch->GetRefTypeOfImplType(-1, &reference), S_OK);
    EXPECT_EQ(dispatch->GetRefTypeInfo(reference, &interfaceInfo), S_OK);
    // Null if a lookup above failed, since EXPECT doesn't stop the function; callers assert the
    // pointer before using it.
    return ComPointer<ITypeInfo>(interfaceInfo);
  }
  ComPointer<ITypeLib> m_Library;
};

TEST_F(TypeLibraryTest, LibraryIsKavrelOneZero) {
  BSTR name = nullptr;
  BSTR help = nullptr;
  // Index -1 selects the library itself rather than one of its types.
  ASSERT_EQ(m_Library->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "Kavrel");
  EXPECT_EQ(Text(help), "");
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(m_Library->GetLibAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->wMajorVerNum, 1);
  EXPECT_EQ(attributes->wMinorVerNum, 0);
  m_Library->ReleaseTLibAttr(attributes);
}

TEST_F(TypeLibraryTest, ClassFocuserHasItsHelpStringAndDefaultInterface) {
  ITypeInfo* classInfo = nullptr;
  ASSERT_EQ(m_Library->GetTypeInfoOfGuid(CLSID_Focuser, &classInfo), S_OK);
  ComPointer<ITypeInfo> focuserClass(classInfo);
  BSTR name = nullptr;
  BSTR help = nullptr;
  ASSERT_EQ(focuserClass->GetDocumentation(MEMBERID_NIL, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "Focuser");
  EXPECT_EQ(Text(help), kHelpString);
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(focuserClass->GetTypeAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
  EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FCANCREATE);
  EXPECT_EQ(attributes->cImplTypes, 1);
  focuserClass->ReleaseTypeAttr(attributes);
  INT flags = 0;
  // Index 0 is the only implemented interface, as the count of 1 above has established.
  ASSERT_EQ(focuserClass->GetImplTypeFlags(0, &flags), S_OK);
  EXPECT_TRUE(flags & IMPLTYPEFLAG_FDEFAULT);
}

TEST_F(TypeLibraryTest, InterfaceIsDualHiddenNonextensibleAutomation) {
  ComPointer<ITypeInfo> info = InterfaceInfo();
  ASSERT_TRUE(info);
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
  // Confirms that InterfaceInfo reached the vtable side; the dispatch side would be
  // TKIND_DISPATCH.
  EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
  for (const WORD flag :
       {TYPEFLAG_FDUAL, TYPEFLAG_FHIDDEN, TYPEFLAG_FNONEXTENSIBLE, TYPEFLAG_FOLEAUTOMATION}) {
    EXPECT_TRUE(attributes->wTypeFlags & flag) << "flag " << flag;
  }
  // Counts only the interface's own functions, without those inherited from IDispatch. An added
  // member fails here, even though the loop over the table would not reach it.
  EXPECT_EQ(attributes->cFuncs, static_cast<WORD>(std::size(kMembers)));
  info->ReleaseTypeAttr(attributes);
  BSTR name = nullptr;
  BSTR help = nullptr;
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "_Focuser");
  EXPECT_EQ(Text(help), kHelpString);
}

TEST_F(TypeLibraryTest, MembersKeepTheirSlotsDispatchIdsAndTypes) {
  ComPointer<ITypeInfo> info = InterfaceInfo();
  ASSERT_TRUE(info);
  // The table index is also the function index, so the order of the rows is itself under test: a
  // compiled client calls by slot, and moving a member would break it.
  for (UINT index = 0; index < std::size(kMembers); ++index) {
    const ExpectedMember& expected = kMembers[index];
    SCOPED_TRACE(std::string("member ") + std::to_string(index + 1) + " " + expected.name);
    FUNCDESC* function = nullptr;
    ASSERT_EQ(info->GetFuncDesc(index, &function), S_OK);
    EXPECT_EQ(function->memid, expected.dispatchId);
    EXPECT_EQ(function->invkind, expected.kind);
    // IUnknown's three and IDispatch's four entries come first. With 4-byte pointers, Absolute
    // (index 0) is at 7 * 4 = 28 and the first Link (index 2) at 9 * 4 = 36.
    EXPECT_EQ(function->oVft, static_cast<SHORT>((7 + index) * sizeof(void*)));
    EXPECT_EQ(function->cParams, expected.parameterCount);
    // On the vtable side the return value is always the HRESULT, so a member's own result travels
    // through its last parameter.
    EXPECT_EQ(function->elemdescFunc.tdesc.vt, VT_HRESULT);
    // Halt and SetupDialog have no parameters, so indexing `cParams - 1` for them would read
    // before the array.
    if (expected.valueType != VT_EMPTY) {
      const TYPEDESC& last = function->lprgelemdescParam[function->cParams - 1].tdesc;
      // Getters and DecimalToHex, the one row with VT_BSTR, return their value through a pointer:
      // Temperature is VT_PTR to VT_R4. Setters and Move take theirs directly, so Move's is plain
      // VT_I4.
      const bool out = expected.kind == INVOKE_PROPERTYGET || expected.valueType == VT_BSTR;
      if (out) {
        ASSERT_EQ(last.vt, VT_PTR);
        EXPECT_EQ(last.lptdesc->vt, expected.valueType);
      } else {
        EXPECT_EQ(last.vt, expected.valueType);
      }
    }
    BSTR name = nullptr;
    UINT count = 0;
    // Room for one name yields just the member's name, without its parameters'. Both accessors of
    // a property share the id and so the name.
    EXPECT_EQ(info->GetNames(function->memid, &name, 1, &count), S_OK);
    EXPECT_EQ(Text(name), expected.name);
    // The description belongs to the type information and is released only after its last use, the
    // `memid` passed to GetNames.
    info->ReleaseFuncDesc(function);
  }
}

TEST(ModuleVersionTest, FileVersionIsOneZeroZeroZeroSelfRegisteringAndDescribed) {
  wchar_t path[MAX_PATH] = {};
  DWORD size = sizeof(path);
  // The path comes from the class registration, so the version checked is that of the DLL COM
  // would load. `size` is in bytes, not characters.
  ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT,
                         L"CLSID\\{B078391A-FE84-4187-80E4-49B8CF873712}\\InprocServer32", nullptr,
                         RRF_RT_REG_SZ, nullptr, path, &size),
            ERROR_SUCCESS);
  DWORD handle = 0;
  const DWORD infoSize = GetFileVersionInfoSizeW(path, &handle);
  ASSERT_GT(infoSize, 0u);
  // VerQueryValueW returns pointers into this buffer, so it must stay alive and unchanged while
  // `fixed` and `description` are in use.
  std::vector<BYTE> info(infoSize);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, infoSize, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
  // Each half packs two 16-bit numbers: 0x00010000 is 1 and 0, and the low half adds 0 and 0,
  // giving 1.0.0.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);
  void* mark = nullptr;
  UINT markSize = 0;
  // Only the presence of the entry counts; its value is not examined.
  EXPECT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\OLESelfRegister", &mark,
                             &markSize));
  wchar_t* description = nullptr;
  UINT descriptionSize = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\FileDescription",
                             reinterpret_cast<void**>(&description), &descriptionSize));
  std::string narrow;
  // Runs to the string's terminator and doesn't use `descriptionSize`. The narrowing cast suits
  // the plain ASCII text expected here.
  for (const wchar_t* character = description; *character != 0; ++character) {
    narrow += static_cast<char>(*character);
  }
  EXPECT_EQ(narrow, kHelpString);
}

}  // namespace
}  // namespace kavrel::client
