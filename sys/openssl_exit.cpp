/*
 * Starts OpenSSL without registering its clean-up at exit.
 */
#include "sys/openssl_exit.h"

#include <openssl/crypto.h>

namespace orvane::sys {

bool keep_openssl_until_exit()
{
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

}  // namespace orvane::sys
