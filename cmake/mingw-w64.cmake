# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads, so std::thread and
# std::mutex work). The third-party libraries come from tools/mingw-deps, which builds them
# once into a cache folder outside the clone; KV_MINGW_DEPS names that folder when it is known.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(kv_mingw_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${kv_mingw_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kv_mingw_host}-g++-posix)
set(CMAKE_RC_COMPILER ${kv_mingw_host}-windres)

# The toolchain file is read again for every try_compile: the folder found once is kept in the
# environment of this CMake process.
if(NOT DEFINED ENV{KV_MINGW_DEPS})
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/mingw-deps
                  OUTPUT_VARIABLE kv_deps_output OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE kv_deps_result)
  if(NOT kv_deps_result EQUAL 0)
    message(FATAL_ERROR "tools/mingw-deps failed: the Windows libraries are not built")
  endif()
  string(REGEX REPLACE ".*\n" "" kv_deps_folder "${kv_deps_output}")
  set(ENV{KV_MINGW_DEPS} "${kv_deps_folder}")
endif()
set(kv_deps $ENV{KV_MINGW_DEPS})

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${kv_mingw_host} ${kv_deps})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the Windows libraries, with what a static link needs (Libs.private).
set(ENV{PKG_CONFIG_LIBDIR} "${kv_deps}/lib/pkgconfig:/usr/${kv_mingw_host}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static CACHE STRING "Arguments for pkg-config")

# Boost is headers only: its folder alone, never /usr/include, whose C library headers would
# take the place of mingw's.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${kv_deps}/boost-headers)
