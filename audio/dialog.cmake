# The alarm-sound settings: the WAV file check (camtool uses it too), and the dialog with its
# texts in nine languages, which the audio control opens.
add_library(cam_alarm_check STATIC alarm_file_check.cpp)
target_link_libraries(cam_alarm_check PUBLIC cam_wav)

add_library(cam_alarm_dialog STATIC alarm_dialog.cpp alarm_texts.cpp)
target_link_libraries(cam_alarm_dialog PUBLIC cam_alarm_check cam_widgets cam_settings)

cam_test(alarm_check_tests SOURCES tests/alarm_file_check_test.cpp LIBS cam_alarm_check)

# The dialog's tests read the saved record back with the live view's alarm watch when the viewer
# is part of the build.
cam_test(alarm_dialog_tests SOURCES tests/alarm_dialog_test.cpp LIBS cam_alarm_dialog)
cam_folder_wanted(viewer with_viewer)
if(with_viewer)
  target_link_libraries(alarm_dialog_tests PRIVATE cam_viewer)
  target_compile_definitions(alarm_dialog_tests PRIVATE CAM_WITH_VIEWER=1)
endif()

cam_fuzz(alarm_file_check_fuzz SOURCES fuzz/alarm_file_check_fuzz.cpp LIBS cam_alarm_check)
