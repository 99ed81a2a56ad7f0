# The media pipeline: stream decoders over the video decoder library and the G.726 codec, the
# frame ring, the renderer on the painter and the audio output on the sound device.
add_library(cam_media STATIC
  frame_ring.cpp
  stream_decoder.cpp
  renderer.cpp
  audio_output.cpp
)
target_include_directories(cam_media PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(cam_media PUBLIC cam_vdec cam_g726 cam_gfx cam_window cam_sound cam_trace Threads::Threads)

cam_test(pipeline_tests
  SOURCES tests/pipeline_ring_test.cpp tests/pipeline_decoder_test.cpp tests/pipeline_renderer_test.cpp
          tests/pipeline_audio_test.cpp
  LIBS cam_media cam_vdec_testing)
