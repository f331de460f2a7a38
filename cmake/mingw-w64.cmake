# Shared part of the two mingw-w64 cross toolchains (posix thread model,
# which the core's std::mutex and std::future need with GCC 12). The
# toolchain file of each bitness sets kavrel_mingw_prefix, kavrel_widl_target
# and kavrel_wine_tlb_dir, then includes this file. The IDL compiler imports
# the OLE Automation IDL files that libwine-dev ships.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${kavrel_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kavrel_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${kavrel_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${kavrel_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

find_program(KAVREL_WIDL ${kavrel_mingw_prefix}-widl REQUIRED)
set(KAVREL_WIDL_TARGET ${kavrel_widl_target} CACHE STRING "widl's target option")
set(KAVREL_WIDL_IDL_DIR /usr/include/wine/wine/windows CACHE PATH
    "Folder with oaidl.idl and the other system IDL files")
set(KAVREL_WIDL_TLB_DIR ${kavrel_wine_tlb_dir} CACHE PATH "Folder with stdole2.tlb")

# One self-contained DLL: no libgcc, libstdc++ or winpthread DLL to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
