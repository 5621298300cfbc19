orvane_test(preview_decoder_test
  SOURCES preview_decoder_test.cpp log_capture.cpp
  LIBS orvane_media_preview XVFB)

orvane_test(preview_decoder_init_test
  SOURCES preview_decoder_init_test.cpp log_capture.cpp
  LIBS orvane_media_preview XVFB)

# The same first use from a folder without the FFmpeg libraries.
orvane_test(preview_decoder_no_ffmpeg_test
  SOURCES preview_decoder_init_test.cpp log_capture.cpp
  LIBS orvane_media_preview XVFB OWN_PROGRAM DEFINES ORVANE_NO_FFMPEG)
if(TARGET preview_decoder_no_ffmpeg_test)
  set_target_properties(preview_decoder_no_ffmpeg_test PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/no-ffmpeg)
endif()

# The stand-in's stream through a realtime session into the decoders.
orvane_test(media_e2e_test
  SOURCES media_e2e_test.cpp
  LIBS orvane_media_preview orvane_media_audio orvane_realtime orvane_realtime_test_support
  LABELS e2e XVFB)

# The control decoder's picture side.
orvane_test(control_presentation_test
  SOURCES control_presentation_test.cpp log_capture.cpp
  LIBS orvane_media)
