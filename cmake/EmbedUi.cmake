# The front end's built files, brotli-compressed into the program.
#
# By default the front end in ui/ is built with npm into the build tree whenever one of its
# sources changes; KEL_UI_DIST names an already built front end (a folder with index.html)
# to embed instead.
set(KEL_UI_DIST "" CACHE PATH "An already built front end to embed instead of building ui/")

pkg_check_modules(KEL_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_library(kel::brotli_encoder INTERFACE IMPORTED)
target_link_libraries(kel::brotli_encoder INTERFACE PkgConfig::KEL_BROTLIENC)

# The embedding tool is built first and run at build time.
add_executable(kel_embed_assets tools/embed_assets.cpp src/app/asset_mime.cpp)
target_include_directories(kel_embed_assets PRIVATE src)
target_link_libraries(kel_embed_assets PRIVATE kel::brotli_encoder)

set(kel_ui_dir "${CMAKE_CURRENT_SOURCE_DIR}/ui")
if(KEL_UI_DIST)
  set(kel_ui_out "${KEL_UI_DIST}")
  file(GLOB_RECURSE kel_ui_inputs CONFIGURE_DEPENDS "${KEL_UI_DIST}/*")
else()
  find_program(KEL_NPM npm)
  if(NOT KEL_NPM)
    message(FATAL_ERROR "npm is needed to build the front end (or set KEL_UI_DIST)")
  endif()
  set(kel_ui_out "${CMAKE_CURRENT_BINARY_DIR}/ui-dist")
  set(kel_ui_stamp "${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp")
  file(GLOB_RECURSE kel_ui_sources CONFIGURE_DEPENDS "${kel_ui_dir}/src/*" "${kel_ui_dir}/public/*")
  add_custom_command(
    OUTPUT "${kel_ui_stamp}"
    COMMAND "${CMAKE_COMMAND}" -DNPM=${KEL_NPM} -DUI_DIR=${kel_ui_dir} -DOUT_DIR=${kel_ui_out}
            -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/BuildUi.cmake"
    COMMAND "${CMAKE_COMMAND}" -E touch "${kel_ui_stamp}"
    DEPENDS ${kel_ui_sources} "${CMAKE_CURRENT_SOURCE_DIR}/icons/kelvanto.svg"
            "${kel_ui_dir}/index.html" "${kel_ui_dir}/package.json"
            "${kel_ui_dir}/package-lock.json" "${kel_ui_dir}/vite.config.ts"
            "${kel_ui_dir}/tsconfig.json" "${CMAKE_CURRENT_SOURCE_DIR}/cmake/BuildUi.cmake"
    COMMENT "Building the front end"
    USES_TERMINAL
    VERBATIM)
  set(kel_ui_inputs "${kel_ui_stamp}")
endif()

set(kel_ui_source "${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_ui_assets.cpp")
add_custom_command(
  OUTPUT "${kel_ui_source}"
  COMMAND kel_embed_assets "${kel_ui_out}" "${kel_ui_source}"
  DEPENDS kel_embed_assets ${kel_ui_inputs}
  COMMENT "Embedding the front end"
  VERBATIM)

add_library(kel_ui_assets STATIC "${kel_ui_source}")
target_include_directories(kel_ui_assets PRIVATE src)
