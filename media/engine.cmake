# The streaming engine over the streaming library (sdk/stream), making the pipeline's objects.
add_library(cam_stream_engine STATIC stream_engine.cpp)
target_include_directories(cam_stream_engine PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(cam_stream_engine PUBLIC cam_media cam_rs_sdk cam_window cam_trace Threads::Threads)

# The tests run against the simulator's RTSP server (sim/, configured after this folder).
cam_folder_wanted(sim with_sim)
if(with_sim)
  cam_test(engine_tests
    SOURCES tests/engine_test.cpp
    LIBS cam_stream_engine cam_sim cam_sound cam_gfx)
endif()
