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

# The PulseAudio backend compiled with AddressSanitizer, against a server
# that stops answering mid-query: a late reply must not reach a finished
# call's stack (stack-use-after-return detection on).
orvane_test(pulse_slow_server_test
  SOURCES pulse_slow_server_test.cpp pulse_proxy.cpp pulse_server.cpp ${PROJECT_SOURCE_DIR}/sys/pulse_audio_backend.cpp
  LIBS PkgConfig::PULSE_SIMPLE
  LABELS process)
# The same backend when the answers to a sink's suspend and resume are lost,
# late or refused: the sink is resumed all the same.
orvane_test(pulse_sink_settle_test
  SOURCES pulse_sink_settle_test.cpp pulse_proxy.cpp pulse_server.cpp log_capture.cpp
    ${PROJECT_SOURCE_DIR}/sys/pulse_audio_backend.cpp
  LIBS PkgConfig::PULSE_SIMPLE
  LABELS process)
foreach(_t pulse_slow_server_test pulse_sink_settle_test)
  orvane_sanitize(${_t} address)
  set_property(TEST ${_t} APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=1")
endforeach()
