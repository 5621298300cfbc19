/* A stand-in libswresample.so.4 for loader tests. */
#include <libswresample/version.h>
#ifndef STUB_SWRESAMPLE_VERSION
/* Follows the build's headers unless predefined, so swresample_version can be made to disagree
   with them. */
#define STUB_SWRESAMPLE_VERSION LIBSWRESAMPLE_VERSION_INT
#endif

unsigned swresample_version(void) { return STUB_SWRESAMPLE_VERSION; }
int swr_alloc_set_opts2(void) { return 0; }
int swr_init(void) { return 0; }
int swr_convert(void) { return 0; }
int swr_free(void) { return 0; }
