# Earlink's audio engine: the multipart parser, the level gate, the sound output and microphone,
# the camera connection and the session (cam_audio_session, also the MPEG-4 player's microphone).
# The stream parser alone (its fuzz target needs nothing else).
add_library(cam_audio_stream STATIC part_parser.cpp)
target_include_directories(cam_audio_stream PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)

add_library(cam_audio_session STATIC
  level_gate.cpp
  wave_player.cpp
  wave_capture.cpp
  audio_thread.cpp
  audio_connection.cpp
  audio_session.cpp
  mic_session.cpp)
target_include_directories(cam_audio_session PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(cam_audio_session PUBLIC cam_audio_stream cam_g726 cam_camlink cam_sound cam_trace Threads::Threads)

file(GLOB AUDIO_SESSION_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/session_*.cpp)
cam_test(audio_session_tests SOURCES ${AUDIO_SESSION_TESTS} LIBS cam_audio_session)
# End to end against the camera simulator when its folder is built (it is added after this one).
target_link_libraries(audio_session_tests PRIVATE $<$<TARGET_EXISTS:cam_sim>:cam_sim>)
target_compile_definitions(audio_session_tests PRIVATE $<$<TARGET_EXISTS:cam_sim>:CAM_HAVE_SIM=1>)

cam_fuzz(audio_fuzz_part_parser SOURCES fuzz/part_parser_fuzz.cpp LIBS cam_audio_stream)
# A listening session's CPU cost against the camera simulator (built with the sim folder).
cam_folder_wanted(sim with_sim)
if(with_sim)
  cam_bench(bench_audio_session SOURCES bench/session_bench.cpp LIBS cam_audio_session cam_sim)
endif()
