# The signing application's three windows (page, certificate selection, preview and sign),
# included from Velloran.GUI/CMakeLists.txt once velloran_gui_core and the program exist.
find_package(Qt6 REQUIRED COMPONENTS Widgets Gui Svg)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELLORAN_WINDOWS_PODOFO REQUIRED IMPORTED_TARGET libpodofo)

set(VELLORAN_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(velloran_gui_windows STATIC
  ${VELLORAN_WINDOWS_DIR}/CertificateSelectionWindow.cpp
  ${VELLORAN_WINDOWS_DIR}/CertificateSelectionWindow.h
  ${VELLORAN_WINDOWS_DIR}/CertificateSelectionWindow.ui
  ${VELLORAN_WINDOWS_DIR}/ElidedLabel.cpp
  ${VELLORAN_WINDOWS_DIR}/ElidedLabel.h
  ${VELLORAN_WINDOWS_DIR}/MainWindow.cpp
  ${VELLORAN_WINDOWS_DIR}/MainWindow.h
  ${VELLORAN_WINDOWS_DIR}/MainWindow.ui
  ${VELLORAN_WINDOWS_DIR}/MessageBoxes.cpp
  ${VELLORAN_WINDOWS_DIR}/MessageBoxes.h
  ${VELLORAN_WINDOWS_DIR}/PageZoom.cpp
  ${VELLORAN_WINDOWS_DIR}/PageZoom.h
  ${VELLORAN_WINDOWS_DIR}/PdfPageCount.cpp
  ${VELLORAN_WINDOWS_DIR}/PdfPageCount.h
  ${VELLORAN_WINDOWS_DIR}/PreviewWindow.cpp
  ${VELLORAN_WINDOWS_DIR}/PreviewWindow.h
  ${VELLORAN_WINDOWS_DIR}/PreviewWindow.ui
  ${VELLORAN_WINDOWS_DIR}/ProcessExit.cpp
  ${VELLORAN_WINDOWS_DIR}/ProcessExit.h
  ${VELLORAN_WINDOWS_DIR}/RoundedFrame.cpp
  ${VELLORAN_WINDOWS_DIR}/RoundedFrame.h
  ${VELLORAN_WINDOWS_DIR}/TintedIcon.cpp
  ${VELLORAN_WINDOWS_DIR}/TintedIcon.h
  ${VELLORAN_WINDOWS_DIR}/WindowPlacement.cpp
  ${VELLORAN_WINDOWS_DIR}/WindowPlacement.h)
set_target_properties(velloran_gui_windows PROPERTIES AUTOMOC ON AUTOUIC ON)
target_link_libraries(velloran_gui_windows
  PUBLIC velloran_gui_core velloran_imageview Qt6::Widgets
  PRIVATE PkgConfig::VELLORAN_WINDOWS_PODOFO)

# The selection window's icons, drawn as SVG in Assets/img and rendered to PNG at build time.
add_executable(velloran_render_icons ${CMAKE_CURRENT_SOURCE_DIR}/Assets/img/RenderIcons.cpp)
target_link_libraries(velloran_render_icons PRIVATE Qt6::Gui Qt6::Svg)
set_target_properties(velloran_render_icons PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tools)
set(icon_args)
set(icon_pngs)
foreach(icon usb cert smart-card)
  set(svg ${CMAKE_CURRENT_SOURCE_DIR}/Assets/img/${icon}.svg)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/Assets/img/${icon}.png)
  list(APPEND icon_args ${svg} ${png})
  list(APPEND icon_pngs ${png})
  list(APPEND icon_svgs ${svg})
endforeach()
add_custom_command(
  OUTPUT ${icon_pngs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/Assets/img
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:velloran_render_icons> 128 ${icon_args}
  DEPENDS velloran_render_icons ${icon_svgs}
  COMMENT "Rendering the selection window's icons"
  VERBATIM)
qt_add_resources(velloran_gui_windows "velloran_gui_icons"
  PREFIX "/"
  BASE ${CMAKE_CURRENT_BINARY_DIR}
  FILES ${icon_pngs})

# Ahead of the program's other libraries, which the windows build on.
target_link_libraries(Velloran.GUI PRIVATE velloran_gui_windows)

if(VELLORAN_BUILD_TESTS)
  add_subdirectory(${VELLORAN_WINDOWS_DIR}/../tests/windows ${CMAKE_CURRENT_BINARY_DIR}/tests/windows)
endif()
