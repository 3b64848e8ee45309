# Cross build for the target: 32-bit ARM, hard-float Linux, with Debian's
# cross compilers and the multiarch armhf packages. Test binaries run under
# qemu-arm user-mode emulation, which CTest uses as the cross emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)

# The multiarch C library (libc6:armhf) is used, not the cross sysroot: the
# sysroot's loader mixed with multiarch libraries crashes threaded programs.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static)
