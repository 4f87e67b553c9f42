# Public sample names and the Vrenn/Ombra post-process of renders: plain
# functions that the render and library commands call.
pkg_check_modules(TESSARINE_RENDER_NAMES_ICU REQUIRED IMPORTED_TARGET icu-uc)
add_library(tessarine_render_names STATIC
    ${CMAKE_CURRENT_LIST_DIR}/PublicSampleNames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderSurprisePostProcess.cpp)
target_include_directories(tessarine_render_names PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tessarine_render_names PUBLIC tessarine_dsp PRIVATE PkgConfig::TESSARINE_RENDER_NAMES_ICU)
target_compile_options(tessarine_render_names PRIVATE -Wall -Wextra)
