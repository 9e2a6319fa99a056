# vc-ipc-bridge: the test-only loopback bridge (the page and the dispatcher over HTTP on
# 127.0.0.1). Built with everything else, never installed, not part of the app.
add_executable(vc-ipc-bridge ${CMAKE_SOURCE_DIR}/src/app/ipc_bridge_main.cpp)
target_compile_options(vc-ipc-bridge PRIVATE ${VC_WARNINGS})
target_link_libraries(vc-ipc-bridge PRIVATE veltor_core)
