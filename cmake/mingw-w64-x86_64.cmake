# Cross build for 64-bit Windows with Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(kavrel_mingw_prefix x86_64-w64-mingw32)
set(kavrel_widl_target --win64)
set(kavrel_wine_tlb_dir /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
