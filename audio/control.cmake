# Earlink, the audio control: its code (cam_earlink, which its tests link as well) and the control
# library the host loads through the registration records (earlink.so). The library keeps every
# static library it links to itself (its code, the audio session, the dialog, the camera link, the
# object model: each control library counts its own objects); the system's services (windows,
# drawing, sound, HTTP client, settings, trace) are shared libraries, the process's.
add_library(cam_earlink STATIC address.cpp bitmaps.cpp earlink_ctrl.cpp earlink_prop_page.cpp)
target_include_directories(cam_earlink PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(cam_earlink PUBLIC cam_audio_session cam_alarm_dialog cam_com cam_widgets cam_window cam_gfx
  cam_trace)
set_target_properties(cam_earlink PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

cam_control_library(earlink SOURCES earlink_module.cpp LIBS cam_earlink)

cam_test(earlink_tests
  SOURCES tests/earlink_address_test.cpp tests/earlink_ctrl_test.cpp
  LIBS cam_earlink)
target_compile_definitions(earlink_tests PRIVATE CAM_EARLINK_PATH="$<TARGET_FILE:earlink>")
add_dependencies(earlink_tests earlink)

# The control in the host against the simulator's live page (with those two folders in the build).
cam_folder_wanted(host with_host)
cam_folder_wanted(sim with_sim)
if(with_host AND with_sim)
  cam_test(earlink_host_tests SOURCES tests/earlink_host_test.cpp LIBS cam_earlink cam_host cam_sim cam_sound cam_gfx)
  target_compile_definitions(earlink_host_tests PRIVATE CAM_EARLINK_PATH="$<TARGET_FILE:earlink>")
  add_dependencies(earlink_host_tests earlink)
endif()

# Fuzz target: the page's addresses (split, language and interval, redirect address).
cam_fuzz(audio_fuzz_earlink_address SOURCES fuzz/earlink_address_fuzz.cpp address.cpp)
if(TARGET audio_fuzz_earlink_address)
  target_include_directories(audio_fuzz_earlink_address PRIVATE ${PROJECT_SOURCE_DIR})
endif()
