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
