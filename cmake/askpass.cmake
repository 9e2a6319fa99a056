# vc-askpass: the helper that ssh's askpass script runs. It lands in build/bin next to the app
# (and the tests), where the backend looks for it. Built from its own two files so that it
# starts fast and links nothing of the GUI stack.
add_executable(vc-askpass
  ${CMAKE_SOURCE_DIR}/src/ssh/askpass_main.cpp
  ${CMAKE_SOURCE_DIR}/src/ssh/askpass_client.cpp)
target_include_directories(vc-askpass PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(vc-askpass PRIVATE ${VC_WARNINGS})
# Everything that links the backend may prepare askpass scripts, so the helper must exist.
add_dependencies(veltor_core vc-askpass)
