# The zoom controller and the microphone sender of the MPEG-4 player (cam_media_senders), with
# their tests against the camera simulator when its folder is built.
add_library(cam_media_senders STATIC zoom_control.cpp mic_sender.cpp)
target_include_directories(cam_media_senders PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(cam_media_senders PUBLIC cam_audio_session cam_camlink cam_http cam_window cam_trace
  Threads::Threads)

cam_folder_wanted(sim senders_sim)
if(senders_sim)
  cam_test(media_senders_tests
    SOURCES tests/senders_zoom_test.cpp tests/senders_mic_test.cpp
    LIBS cam_media_senders cam_sim cam_sound cam_g726)
endif()
