# The program's icon: one drawing (icons/kelvanto.svg) rendered at build time to the sizes a Linux
# desktop's hicolor theme uses, and embedded with the drawing itself, so the program needs no files
# beside itself. The window takes the renderings; the desktop entry installs them with itself.
find_program(KEL_RSVG_CONVERT rsvg-convert)
if(NOT KEL_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert (Debian's librsvg2-bin) is needed to render the icon")
endif()

set(KEL_ICON_NAME "cn.marlowtek.kelvanto")
set(KEL_ICON_SIZES 16 22 24 32 48 64 96 128 256 512)
set(kel_icon_svg "${CMAKE_CURRENT_SOURCE_DIR}/icons/kelvanto.svg")
set(kel_icon_dir "${CMAKE_CURRENT_BINARY_DIR}/icons")

set(kel_icon_files "${kel_icon_dir}/hicolor/scalable/apps/${KEL_ICON_NAME}.svg")
add_custom_command(
  OUTPUT "${kel_icon_dir}/hicolor/scalable/apps/${KEL_ICON_NAME}.svg"
  COMMAND "${CMAKE_COMMAND}" -E copy "${kel_icon_svg}"
          "${kel_icon_dir}/hicolor/scalable/apps/${KEL_ICON_NAME}.svg"
  DEPENDS "${kel_icon_svg}"
  VERBATIM)
foreach(size IN LISTS KEL_ICON_SIZES)
  set(folder "${kel_icon_dir}/hicolor/${size}x${size}/apps")
  add_custom_command(
    OUTPUT "${folder}/${KEL_ICON_NAME}.png"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    COMMAND "${KEL_RSVG_CONVERT}" --width=${size} --height=${size} --format=png
            --output=${folder}/${KEL_ICON_NAME}.png "${kel_icon_svg}"
    DEPENDS "${kel_icon_svg}"
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND kel_icon_files "${folder}/${KEL_ICON_NAME}.png")
endforeach()

set(kel_icon_source "${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_icons.cpp")
add_custom_command(
  OUTPUT "${kel_icon_source}"
  COMMAND kel_embed_assets "${kel_icon_dir}" "${kel_icon_source}" platform/embedded_icons.hpp
          embedded_icon_files /hicolor/scalable/apps/${KEL_ICON_NAME}.svg
  DEPENDS kel_embed_assets ${kel_icon_files}
  COMMENT "Embedding the icon"
  VERBATIM)

add_library(kel_icon_assets STATIC "${kel_icon_source}")
target_include_directories(kel_icon_assets PRIVATE src)
