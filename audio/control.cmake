# Earlink, the audio control: its code (cam_earlink, which its tests link as well) and the control
# library the host loads through the registration records (earlink.so). As with the live-view
# control, the library keeps its own code, the camera link and the object model to itself (each
# control library counts its own objects); the system's services (windows, drawing, sound, HTTP
# client, settings, trace) are the process's, shared with the host.
add_library(cam_earlink STATIC address.cpp bitmaps.cpp earlink_ctrl.cpp earlink_prop_page.cpp)
target_include_directories(cam_earlink PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(cam_earlink PUBLIC cam_com cam_widgets cam_window cam_gfx cam_trace)
set_target_properties(cam_earlink PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

add_library(earlink SHARED earlink_module.cpp)
target_link_libraries(earlink PRIVATE cam_earlink)
set_target_properties(earlink PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_options(earlink PRIVATE "LINKER:--exclude-libs=libcam_earlink.a:libcam_com.a")

cam_test(earlink_tests
  SOURCES tests/earlink_address_test.cpp tests/earlink_ctrl_test.cpp
  LIBS cam_earlink)
target_compile_definitions(earlink_tests PRIVATE CAM_EARLINK_PATH="$<TARGET_FILE:earlink>")
add_dependencies(earlink_tests earlink)
