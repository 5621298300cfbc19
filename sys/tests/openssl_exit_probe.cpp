// Ends the process while threads are busy in OpenSSL, as a client quits
// while GStreamer's DTLS threads still run. "keep" first keeps OpenSSL's
// state until the process ends; "default" leaves OpenSSL's own exit
// handler in place. Prints "busy" once every thread has digested once.
#include "sys/openssl_exit.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "keep") == 0 && !orvane::sys::keep_openssl_until_exit())
        return 2;
    constexpr int kThreads = 4;
    std::atomic<int> started{0};
    for (int i = 0; i < kThreads; ++i) {
        std::thread([&started] {
            unsigned char data[4096] = {};
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int size = 0;
            bool counted = false;
            for (;;) {
                EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
                EVP_MD_CTX* ctx = EVP_MD_CTX_new();
                EVP_DigestInit_ex(ctx, md, nullptr);
                EVP_DigestUpdate(ctx, data, sizeof data);
                EVP_DigestFinal_ex(ctx, digest, &size);
                EVP_MD_CTX_free(ctx);
                EVP_MD_free(md);
                if (!counted) {
                    counted = true;
                    ++started;
                }
            }
        }).detach();
    }
    while (started < kThreads)
        std::this_thread::yield();
    std::printf("busy\n");
    std::fflush(stdout);
    return 0;  // the threads are still digesting
}
