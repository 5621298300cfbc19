/* A stand-in libavutil.so.57 for loader tests: the exports exist, nothing works. */
#include <libavutil/version.h>
#ifndef STUB_AVUTIL_VERSION
/* A build may predefine this to report a version other than its headers'. */
#define STUB_AVUTIL_VERSION LIBAVUTIL_VERSION_INT
#endif

int av_frame_alloc(void) { return 0; }
#ifndef STUB_NO_FRAME_CLONE
/* Defining STUB_NO_FRAME_CLONE drops this export, giving a library that lacks one symbol. */
int av_frame_clone(void) { return 0; }
#endif
int av_hwdevice_ctx_alloc(void) { return 0; }
int av_hwdevice_ctx_init(void) { return 0; }
int av_buffer_unref(void) { return 0; }
#ifndef STUB_NO_HWFRAME_TRANSFER
/* Can be left out separately from av_frame_clone. */
int av_hwframe_transfer_data(void) { return 0; }
#endif
int av_frame_free(void) { return 0; }
int av_frame_unref(void) { return 0; }
int av_malloc(void) { return 0; }
int av_free(void) { return 0; }
unsigned avutil_version(void) { return STUB_AVUTIL_VERSION; }
int av_strerror(void) { return 0; }
