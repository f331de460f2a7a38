# Cross build for 32-bit Windows with Debian's mingw-w64. The 32-bit
# stdole2.tlb comes with wine32:i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(kavrel_mingw_prefix i686-w64-mingw32)
set(kavrel_widl_target --win32)
set(kavrel_wine_tlb_dir /usr/lib/i386-linux-gnu/wine/i386-windows)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# Kavrel.def names the entry points undecorated; on 32-bit they are
# __stdcall (_DllGetClassObject@12), which the linker matches quietly.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CMAKE_SHARED_LINKER_FLAGS_INIT} -Wl,--enable-stdcall-fixup")
