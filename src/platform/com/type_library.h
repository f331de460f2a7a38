// The type library Kavrel 1.0, embedded in Kavrel.dll as TYPELIB resource 1.
#pragma once

#include <ole2.h>
#include <windows.h>

namespace kavrel::com {

// Loads the type library from this DLL; fails with a DriverError.
ITypeLib* LoadKavrelTypeLibrary();
// The type information of _Focuser, which drives IDispatch.
ITypeInfo* LoadFocuserTypeInfo();

}  // namespace kavrel::com
