# The Windows build grows module by module: it builds the folders below (of src/, config/,
# tools/ and tests/) whose platform parts exist there so far; every other system builds all.
set(KV_WINDOWS_PORTED
  src/platform src/json src/datafiles src/clients src/polka src/artwork config tools
  tests/platform tests/winspool_e2e tests/json tests/datafiles tests/clients tests/polka tests/artwork tests/config)

# kv_ported_to_system(<folder> <result variable>): whether this system builds the folder.
function(kv_ported_to_system dir result)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${dir})
  if(NOT WIN32 OR relative IN_LIST KV_WINDOWS_PORTED)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
