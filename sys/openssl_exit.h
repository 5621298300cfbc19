#pragma once

namespace orvane::sys {

// OpenSSL frees its global state from an exit handler, while library
// threads may still be running: GStreamer's DTLS and ICE threads of a peer
// connection being torn down use that state as the process ends, and free
// memory a second time (a crash as the client quits). Called first thing in
// main, before anything starts OpenSSL, this leaves OpenSSL's state to the
// end of the process. Returns false when OpenSSL could not be started.
bool keep_openssl_until_exit();

}  // namespace orvane::sys
