# The media pipeline: stream decoders over the video decoder library and the G.726 codec, the
# frame ring, the renderer on the painter and the audio output on the sound device.
add_library(cam_media STATIC
  frame_ring.cpp
  stream_decoder.cpp
  renderer.cpp
  picture_convert.cpp
  audio_output.cpp
)
target_include_directories(cam_media PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(cam_media PUBLIC cam_vdec cam_g726 cam_gfx cam_window cam_sound cam_trace Threads::Threads)

cam_test(pipeline_tests
  SOURCES tests/pipeline_ring_test.cpp tests/pipeline_decoder_test.cpp tests/pipeline_renderer_test.cpp
          tests/pipeline_audio_test.cpp
  LIBS cam_media cam_vdec_testing)

# Per-frame decode + convert + draw next to a bare libavcodec decode; our conversion next to
# libswscale's.
if(CAM_BENCH)
  pkg_check_modules(MEDIA_SWS REQUIRED IMPORTED_TARGET libswscale)
endif()
cam_bench(bench_media SOURCES bench/media_bench.cpp LIBS cam_media cam_vdec_testing)
if(TARGET bench_media)
  target_link_libraries(bench_media PRIVATE PkgConfig::MEDIA_SWS)
endif()

# Arbitrary access units into both video decoders and the G.726 stream decoder.
cam_fuzz(media_fuzz_units SOURCES fuzz/units.cpp LIBS cam_media cam_vdec_testing)
