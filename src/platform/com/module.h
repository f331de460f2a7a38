// State of the DLL as a COM server: its module handle and the counts that
// DllCanUnloadNow weighs (live objects, class factory references and locks).
#pragma once

#include <windows.h>

#include <string>

namespace kavrel::com {

HINSTANCE ModuleInstance();
// Full path of Kavrel.dll, as registered and as the type library is loaded from.
std::wstring ModulePath();

void ModuleAddRef();
void ModuleRelease();
bool ModuleInUse();

}  // namespace kavrel::com
