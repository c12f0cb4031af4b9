# Generated sources made by ui_asset_gen (tools/CMakeLists.txt). Included by the lists that
# use them, whichever of them CMake reads first.
include_guard(GLOBAL)

# kv_ui_assets(OUT <file.cpp> FUNCTION <name> FOLDER <dir>): the asset table of a folder.
function(kv_ui_assets)
  cmake_parse_arguments(ARG "" "OUT;FUNCTION;FOLDER" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${ARG_FOLDER}/*)
  add_custom_command(OUTPUT ${ARG_OUT}
    COMMAND ui_asset_gen assets ${ARG_FOLDER} ${ARG_OUT} ${ARG_FUNCTION}
    DEPENDS ui_asset_gen ${files}
    COMMENT "Compressing the UI files of ${ARG_FOLDER}")
endfunction()

# kv_embed_text(OUT <file.cpp> FUNCTION <name> FILE <file>): one file's text as a function.
function(kv_embed_text)
  cmake_parse_arguments(ARG "" "OUT;FUNCTION;FILE" "" ${ARGN})
  add_custom_command(OUTPUT ${ARG_OUT}
    COMMAND ui_asset_gen text ${ARG_OUT} ${ARG_FUNCTION} ${ARG_FILE}
    DEPENDS ui_asset_gen ${ARG_FILE}
    COMMENT "Embedding ${ARG_FILE}")
endfunction()

# kv_extension_files(OUT <file.cpp> OZON_ORIGIN <origin> OZON_STATIC_ORIGIN <origin>): the
# browser extension's files (extension/files.txt) with the Ozon origins filled in.
function(kv_extension_files)
  cmake_parse_arguments(ARG "" "OUT;OZON_ORIGIN;OZON_STATIC_ORIGIN" "" ${ARGN})
  set(folder ${CMAKE_SOURCE_DIR}/extension)
  file(STRINGS ${folder}/files.txt names)
  list(TRANSFORM names PREPEND ${folder}/)
  add_custom_command(OUTPUT ${ARG_OUT}
    COMMAND ui_asset_gen extension ${folder} ${ARG_OUT} ${KAVITEL_VERSION} "${ARG_OZON_ORIGIN}"
            "${ARG_OZON_STATIC_ORIGIN}"
    DEPENDS ui_asset_gen ${folder}/files.txt ${names}
    COMMENT "Embedding the browser extension for ${ARG_OZON_ORIGIN}"
    VERBATIM)
endfunction()
