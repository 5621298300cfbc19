orvane_test(audio_output_test
  SOURCES audio_output_test.cpp log_capture.cpp
  LIBS orvane_media_audio)

pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
orvane_test(pulse_playback_test
  SOURCES pulse_playback_test.cpp pulse_server.cpp log_capture.cpp
  LIBS orvane_media_audio PkgConfig::PULSE_SIMPLE
  LABELS process)

orvane_test(audio_decoder_test
  SOURCES audio_decoder_test.cpp log_capture.cpp
  LIBS orvane_media_audio)
