# The built web app (ui/dist) becomes a Brotli-compressed table compiled into veltor_core.
# Without ui/dist the table is empty, so the backend builds and tests without node.
add_executable(vc-asset-gen ${CMAKE_SOURCE_DIR}/src/shell/asset_gen_main.cpp)
target_compile_options(vc-asset-gen PRIVATE ${VC_WARNINGS})
target_link_libraries(vc-asset-gen PRIVATE nlohmann_json::nlohmann_json PkgConfig::BROTLI)

set(VC_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist)
set(VC_ICONS_DIR ${CMAKE_SOURCE_DIR}/icons)
# Re-checked on every build, so a UI build that appears or changes later is picked up.
file(GLOB_RECURSE VC_UI_DIST_FILES CONFIGURE_DEPENDS ${VC_UI_DIST}/*)
file(GLOB VC_ICON_FILES CONFIGURE_DEPENDS ${VC_ICONS_DIR}/*.png)

set(VC_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/vc_assets.cpp)
set(VC_ASSETS_BLOB ${CMAKE_BINARY_DIR}/generated/vc_assets.bin)
add_custom_command(
  OUTPUT ${VC_ASSETS_CPP} ${VC_ASSETS_BLOB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND vc-asset-gen ${VC_UI_DIST} ${VC_ICONS_DIR} ${VC_ASSETS_CPP} ${VC_ASSETS_BLOB}
  DEPENDS vc-asset-gen ${VC_UI_DIST_FILES} ${VC_ICON_FILES}
  COMMENT "Embedding the web app assets"
  VERBATIM)
set_source_files_properties(${VC_ASSETS_CPP} PROPERTIES
  GENERATED TRUE OBJECT_DEPENDS ${VC_ASSETS_BLOB})
target_sources(veltor_core PRIVATE ${VC_ASSETS_CPP})
