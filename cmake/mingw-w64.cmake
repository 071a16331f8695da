# Cross-compiles for Windows with Debian's mingw-w64 (POSIX threads flavour), for the
# processor TARNWICK_WINDOWS_PROCESSOR names: x86_64 (64-bit Windows) or i686 (32-bit).
set(CMAKE_SYSTEM_NAME Windows)
if(NOT TARNWICK_WINDOWS_PROCESSOR MATCHES "^(x86_64|i686)$")
  message(FATAL_ERROR "TARNWICK_WINDOWS_PROCESSOR names the processor: x86_64 or i686")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${TARNWICK_WINDOWS_PROCESSOR})
set(triplet ${TARNWICK_WINDOWS_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Try-compiles see the processor too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNWICK_WINDOWS_PROCESSOR)
