find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

pkg_check_modules(KEL_IMG REQUIRED IMPORTED_TARGET
  libjpeg libpng libwebp libwebpdemux libwebpmux libtiff-4 libheif libavif imagequant
  zlib libgif libdeflate)
add_library(kel::image_libs INTERFACE IMPORTED)
target_link_libraries(kel::image_libs INTERFACE PkgConfig::KEL_IMG Threads::Threads)

# Only the SVG renderer process (and the tests and fuzzer of its parser) draws with these.
pkg_check_modules(KEL_SVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo zlib)
add_library(kel::svg_libs INTERFACE IMPORTED)
target_link_libraries(kel::svg_libs INTERFACE PkgConfig::KEL_SVG)

pkg_check_modules(KEL_NET REQUIRED IMPORTED_TARGET libcurl)
add_library(kel::net_libs INTERFACE IMPORTED)
target_link_libraries(kel::net_libs INTERFACE PkgConfig::KEL_NET)

pkg_check_modules(KEL_GUI REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libbrotlidec)
add_library(kel::gui_libs INTERFACE IMPORTED)
target_link_libraries(kel::gui_libs INTERFACE PkgConfig::KEL_GUI)
