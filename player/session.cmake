# The streaming session manager: the connection list, one step per tick, the connection probe on
# its own thread. The control links cam_player_session; its tests run with a fake engine and probe,
# and the probe once against the camera simulator when its folder is built.
add_library(cam_player_session STATIC session_manager.cpp)
target_include_directories(cam_player_session PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(cam_player_session PUBLIC cam_camlink cam_http cam_window cam_trace Threads::Threads)

set(player_session_tests tests/session_manager_test.cpp)
set(player_session_sim "")
cam_folder_wanted(sim sim_wanted)
if(sim_wanted)
  list(APPEND player_session_tests tests/session_probe_test.cpp)
  set(player_session_sim cam_sim)
endif()
cam_test(player_session_tests SOURCES ${player_session_tests} LIBS cam_player_session ${player_session_sim})

# The player on a page in the headless host, configured by the page's script.
cam_folder_wanted(host host_wanted)
if(host_wanted AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/control.cmake)
  cam_test(player_page_tests SOURCES tests/session_page_test.cpp LIBS cam_host)
  target_compile_definitions(player_page_tests PRIVATE CAM_TESTCTL_PATH="$<TARGET_FILE:camtestctl>"
                                                       CAM_FLOWLINK_PATH="$<TARGET_FILE:flowlink>")
  add_dependencies(player_page_tests camtestctl flowlink)
endif()

# The manager with the real streaming engine against the simulator's web and RTSP sides.
if(sim_wanted AND TARGET cam_stream_engine)
  # camsim-rtsp is looked for beside the test; the test skips when it is not built.
  cam_test(player_engine_tests SOURCES tests/session_engine_test.cpp
           LIBS cam_player_session cam_stream_engine cam_sim cam_sound)
endif()
