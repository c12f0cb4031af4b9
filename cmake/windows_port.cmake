# The Windows build grows module by module: it builds the folders below (of src/, config/,
# tools/ and tests/) whose platform parts exist there so far; every other system builds all.
set(KV_WINDOWS_PORTED
  src/platform
  src/json
  src/datafiles
  src/clients
  src/polka
  src/artwork
  src/native
  src/updates
  src/wb
  src/state
  src/printing
  src/wb_uia
  src/wb_watch
  src/bridge
  src/main
  config
  tools
  tests/platform
  tests/winspool_e2e
  tests/windows_e2e
  tests/windows_webview
  tests/json
  tests/datafiles
  tests/clients
  tests/polka
  tests/artwork
  tests/wb
  tests/wb_uia
  tests/wb_watch
  tests/state
  tests/bridge
  tests/records
  tests/shell
  tests/main
  tests/ui_commands
  tests/config
  tests/native
  tests/updates
  tests/printing
  tests/printing_worker
  tests/printing_e2e
)

# kv_ported_to_system(<folder> <result variable>): whether this system builds the folder.
function(kv_ported_to_system dir result)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${dir})
  if(NOT WIN32 OR relative IN_LIST KV_WINDOWS_PORTED)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# kv_executables(<folder> <result variable>): the executables of a folder and those below it.
function(kv_executables dir result)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    kv_executables(${folder} below)
    list(APPEND found ${below})
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# The Windows build is static: a test that every program imports only the system's DLLs.
function(kv_check_windows_imports)
  if(NOT WIN32)
    return()
  endif()
  kv_executables(${CMAKE_SOURCE_DIR} programs)
  list(TRANSFORM programs REPLACE "(.+)" "$<TARGET_FILE:\\1>")
  list(JOIN programs "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/windows_programs.txt CONTENT "${content}\n")
  add_test(NAME windows_imports
           COMMAND ${CMAKE_COMMAND} -DKV_OBJDUMP=${CMAKE_OBJDUMP}
                   -DKV_PROGRAMS=${CMAKE_BINARY_DIR}/windows_programs.txt
                   -P ${CMAKE_SOURCE_DIR}/cmake/windows_imports.cmake)
endfunction()
