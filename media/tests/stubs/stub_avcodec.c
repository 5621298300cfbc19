/* A stand-in libavcodec.so.59 for loader tests. */
#include <libavcodec/version.h>
#ifndef STUB_AVCODEC_VERSION
/* Defaults to the version of the headers used for the build; defining the macro beforehand makes
   the library report another one. */
#define STUB_AVCODEC_VERSION LIBAVCODEC_VERSION_INT
#endif

/* A lookup by symbol name ignores signatures, so (void) is enough here. */
int avcodec_find_decoder_by_name(void) { return 0; }
int avcodec_alloc_context3(void) { return 0; }
int avcodec_free_context(void) { return 0; }
int avcodec_open2(void) { return 0; }
int av_packet_alloc(void) { return 0; }
int av_packet_free(void) { return 0; }
int av_packet_unref(void) { return 0; }
int av_packet_from_data(void) { return 0; }
int avcodec_send_packet(void) { return 0; }
int avcodec_receive_frame(void) { return 0; }
int avcodec_get_hw_config(void) { return 0; }
const char* avcodec_configuration(void) { return "--stub"; }
unsigned avcodec_version(void) { return STUB_AVCODEC_VERSION; }
