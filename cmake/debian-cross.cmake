# A build for another Linux architecture with Debian's cross compilers (g++-aarch64-linux-gnu
# and the like):
#     cmake --preset release -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake \
#           -DTARNWICK_TARGET=aarch64-linux-gnu -DTARNWICK_BUILD_TESTS=OFF
# The program then runs under qemu-user (qemu-aarch64 -L /usr/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
if(NOT TARNWICK_TARGET)
  message(FATAL_ERROR "TARNWICK_TARGET names the target, such as aarch64-linux-gnu")
endif()
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${TARNWICK_TARGET}")
set(CMAKE_CXX_COMPILER ${TARNWICK_TARGET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TARNWICK_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Try-compiles (the hardening checks) see the target too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNWICK_TARGET)
