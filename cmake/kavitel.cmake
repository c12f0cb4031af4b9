# Shared helpers for the subsystem CMakeLists files.

# The Windows build is static: find_library, and so pkg-config's -l flags, must take libz.a,
# never the import library libz.dll.a, whose program would need zlib1.dll beside it. The
# platform module sets the list during project(), so it is set here, after it.
if(WIN32)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  # A build folder configured before keeps the import libraries pkg-config's look-ups found.
  get_cmake_property(kv_cached CACHE_VARIABLES)
  foreach(kv_variable IN LISTS kv_cached)
    if(kv_variable MATCHES "^pkgcfg_lib_" AND "${${kv_variable}}" MATCHES "\\.dll\\.a$")
      unset(${kv_variable} CACHE)
    endif()
  endforeach()
  # Boost.Asio's completion ports cannot wait until a listening socket has a connection (their
  # wait is a zero-byte receive, which a listener never completes), and the bridge takes each
  # connection by hand so that no started program inherits it: Asio waits with select() here.
  add_compile_definitions(BOOST_ASIO_DISABLE_IOCP)
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The program's copies of inline library functions stay its own. Exported, they would take the
# place of the shared libraries' copies (WebKit's calls to std::shared_ptr's release would run
# the program's sanitizer-checked copy, whose type checks cannot see the library's types).
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

set(KV_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
# Warnings are errors in the presets and CI, where the compiler is known; other builds (another
# GCC, another optimisation level with its false positives) must still build.
if(KAVITEL_WERROR)
  list(APPEND KV_WARNINGS -Werror)
endif()

# The program's own browser extension: the only caller of the native host and the only id that
# pairs through it.
# The default is the id that the public key in extension/manifest.json gives.
set(KAVITEL_EXTENSION_ID "jlfpaijjadlndnhpmbdhcpjajienfmkj" CACHE STRING
    "Id of the program's own browser extension (32 letters a to p)")
# Build folders configured before the extension had its key hold a placeholder id.
if(KAVITEL_EXTENSION_ID STREQUAL "amhboilmpnbbalnchpeajamfjmjgamhm")
  set(KAVITEL_EXTENSION_ID "jlfpaijjadlndnhpmbdhcpjajienfmkj" CACHE STRING
      "Id of the program's own browser extension (32 letters a to p)" FORCE)
endif()
string(LENGTH "${KAVITEL_EXTENSION_ID}" kv_id_length)
if(NOT KAVITEL_EXTENSION_ID MATCHES "^[a-p]+$" OR NOT kv_id_length EQUAL 32)
  message(FATAL_ERROR "KAVITEL_EXTENSION_ID must be 32 letters a to p, got '${KAVITEL_EXTENSION_ID}'")
endif()

# The application's version, written only here: the build fills it into the program
# ("config/version.h") and the extension's manifest.
set(KAVITEL_VERSION "0.6.3")
# The next patch version: what the update tests' next build of the program reports.
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" kv_matched "${KAVITEL_VERSION}")
math(EXPR kv_next_patch "${CMAKE_MATCH_3} + 1")
set(KAVITEL_NEXT_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${kv_next_patch}")

# The Ozon pickup-point web application where the extension works, and the origin of its static
# files (empty: only the page's own origin counts). The program takes only HTTPS origins.
set(KAVITEL_OZON_ORIGIN "https://turbo-pvz.ozon.ru" CACHE STRING "Origin of the Ozon pickup-point web application")
set(KAVITEL_OZON_STATIC_ORIGIN "" CACHE STRING "Origin of the Ozon web application's static files")
foreach(kv_origin IN ITEMS "${KAVITEL_OZON_ORIGIN}" "${KAVITEL_OZON_STATIC_ORIGIN}")
  if(NOT kv_origin STREQUAL "" AND NOT kv_origin MATCHES "^https://[a-z0-9.-]+(:[0-9]+)?$")
    message(FATAL_ERROR "An Ozon origin must be https://host[:port], got '${kv_origin}'")
  endif()
endforeach()
if(KAVITEL_OZON_ORIGIN STREQUAL "")
  message(FATAL_ERROR "KAVITEL_OZON_ORIGIN must be set")
endif()

# kv_library(NAME SOURCES a.cpp ... [DEPS lib ...])
function(kv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A module whose first sources are still to come: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# kv_test(NAME SOURCES a_test.cpp ... [DEPS lib ...] [LABELS l ...] [RESOURCE_LOCK r ...]
#         [FIXTURES_SETUP f ...] [TIMEOUT seconds])
# A GoogleTest binary registered with CTest, one CTest entry per test case; the entries of a
# binary that holds a resource lock never run alongside another test that holds it, and those of
# a binary that sets up a fixture run before the tests that require it.
function(kv_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;RESOURCE_LOCK;FIXTURES_SETUP" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}
                                             ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Only properties with a value: an empty one would vanish from the list and the next keyword
  # would become its value.
  set(properties)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  if(ARG_FIXTURES_SETUP)
    list(APPEND properties FIXTURES_SETUP "${ARG_FIXTURES_SETUP}")
  endif()
  # A hang fails in minutes: under wine sooner, where the program itself ends after
  # tests/support/wine_run.sh's limit and the log says how far it got.
  if(ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
  elseif(WIN32)
    list(APPEND properties TIMEOUT 180)
  else()
    list(APPEND properties TIMEOUT 600)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
