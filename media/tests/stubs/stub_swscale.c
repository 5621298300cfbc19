/* A stand-in libswscale.so.6 for loader tests. */
#include <libswscale/version.h>
#ifndef STUB_SWSCALE_VERSION
/* Predefine this to have swscale_version return something other than the version in the headers. */
#define STUB_SWSCALE_VERSION LIBSWSCALE_VERSION_INT
#endif

int sws_getContext(void) { return 0; }
int sws_getColorspaceDetails(void) { return 0; }
int sws_scale(void) { return 0; }
int sws_freeContext(void) { return 0; }
unsigned swscale_version(void) { return STUB_SWSCALE_VERSION; }
