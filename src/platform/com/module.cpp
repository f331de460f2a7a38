#include "platform/com/module.h"

#include <atomic>

#include "platform/com/class_factory.h"
#include "platform/com/kavrel_interface.h"

namespace kavrel::com {
namespace {

HINSTANCE g_ModuleInstance = nullptr;
std::atomic<long> g_ModuleReferences = 0;

}  // namespace

HINSTANCE ModuleInstance() { return g_ModuleInstance; }

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(g_ModuleInstance, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void ModuleAddRef() { ++g_ModuleReferences; }
void ModuleRelease() { --g_ModuleReferences; }
bool ModuleInUse() { return g_ModuleReferences.load() != 0; }

}  // namespace kavrel::com

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    kavrel::com::g_ModuleInstance = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID classId, REFIID interfaceId, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(classId, CLSID_Focuser)) return CLASS_E_CLASSNOTAVAILABLE;
  return kavrel::com::FocuserClassFactory::Instance().QueryInterface(interfaceId, object);
}

STDAPI DllCanUnloadNow() { return kavrel::com::ModuleInUse() ? S_FALSE : S_OK; }
