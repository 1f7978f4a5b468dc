# The board's CPU: 32-bit MIPS little-endian, with Debian's mipsel-linux-gnu
# cross compiler (libc, libstdc++, libatomic in /usr/mipsel-linux-gnu) and a
# sysroot of Debian's mipsel libmosquitto and libcrypto fetched by
# scripts/mipsel_sysroot.sh.
#   scripts/mipsel_sysroot.sh
#   cmake -S . -B build-mipsel -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake \
#         -DCMAKE_BUILD_TYPE=MinSizeRel -DKYV_TESTS=OFF
# KYV_SYSROOT (cache or environment) names another sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(KYV_TARGET_TRIPLET mipsel-linux-gnu)

set(CMAKE_C_COMPILER ${KYV_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KYV_TARGET_TRIPLET}-g++)

if(NOT KYV_SYSROOT)
  if(DEFINED ENV{KYV_SYSROOT})
    set(KYV_SYSROOT $ENV{KYV_SYSROOT})
  else()
    get_filename_component(KYV_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../.cross/mipsel/sysroot ABSOLUTE)
  endif()
endif()
# try_compile projects read this file again: hand them the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KYV_SYSROOT)
if(NOT EXISTS ${KYV_SYSROOT}/usr/include/mosquitto.h)
  message(FATAL_ERROR "No mipsel sysroot at ${KYV_SYSROOT}: run scripts/mipsel_sysroot.sh")
endif()
set(KYV_SYSROOT_LIBDIR ${KYV_SYSROOT}/usr/lib/${KYV_TARGET_TRIPLET})

# Libraries and headers from the cross compiler's tree and the sysroot only,
# programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KYV_TARGET_TRIPLET} ${KYV_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${KYV_SYSROOT_LIBDIR}/pkgconfig:${KYV_SYSROOT}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${KYV_SYSROOT})

# Debian's cross compiler also searches the host's /usr/include last: the
# sysroot's headers must come first.
foreach(lang C CXX)
  set(CMAKE_${lang}_STANDARD_INCLUDE_DIRECTORIES ${KYV_SYSROOT}/usr/include/${KYV_TARGET_TRIPLET} ${KYV_SYSROOT}/usr/include)
  # A board build drops what nothing calls.
  set(CMAKE_${lang}_FLAGS_INIT "-ffunction-sections -fdata-sections")
endforeach()
# libmosquitto's own needs (libssl) are found for the link, not linked.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections -Wl,-rpath-link,${KYV_SYSROOT_LIBDIR}")
