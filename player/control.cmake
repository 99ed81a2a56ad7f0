# The player control: its code (cam_player_ctrl, which its tests link as well) and the control
# library the host loads through the registration records (flowlink.so). The library keeps the
# control, the session manager, the camera link and the object model to itself; the system's
# services are the process's, shared with the host.
if(NOT TARGET cam_player_session)
  message(STATUS "player: no session manager yet; the control is left out")
  return()
endif()

add_library(cam_player_ctrl STATIC player_ctrl.cpp player_window.cpp display_input.cpp resources.cpp)
target_include_directories(cam_player_ctrl PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(cam_player_ctrl PUBLIC cam_player_session cam_com cam_widgets cam_window cam_gfx cam_trace)
set_target_properties(cam_player_ctrl PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# The library's session parts: the streaming engine, the media pipeline's microphone sender and
# zoom controller.
add_library(flowlink SHARED module.cpp parts.cpp)
target_link_libraries(flowlink PRIVATE cam_player_ctrl cam_stream_engine cam_media_senders)
set_target_properties(flowlink PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# The media libraries it brings in (a sound library among them) lose memory each time they are
# unloaded: once loaded, the library stays (-z nodelete) and so do they.
target_link_options(flowlink PRIVATE "LINKER:-z,nodelete"
  "LINKER:--exclude-libs=libcam_player_ctrl.a:libcam_player_session.a:libcam_stream_engine.a:libcam_media.a:libcam_media_senders.a:libcam_audio_session.a:libcam_camlink.a:libcam_com.a")

cam_test(player_ctrl_tests
  SOURCES tests/player_ctrl_test.cpp tests/player_window_test.cpp tests/display_input_test.cpp
  LIBS cam_player_ctrl)
target_compile_definitions(player_ctrl_tests PRIVATE CAM_FLOWLINK_PATH="$<TARGET_FILE:flowlink>")
add_dependencies(player_ctrl_tests flowlink)

# The library playing the camera simulator's stream, where the simulator is built (the test skips
# when its RTSP helper, camsim-rtsp, cannot start).
cam_folder_wanted(sim player_stream_sim)
if(player_stream_sim)
  cam_test(player_stream_tests SOURCES tests/player_stream_test.cpp LIBS cam_com cam_sim cam_sound)
  target_compile_definitions(player_stream_tests PRIVATE CAM_FLOWLINK_PATH="$<TARGET_FILE:flowlink>")
  add_dependencies(player_stream_tests flowlink)
endif()
