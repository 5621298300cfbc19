// Holds the former brand's main mutex like a running former-brand client:
// prints "held" once it owns it, releases on "release", exits on stdin EOF.
#include "sys/named_mutex.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

int main()
{
    bool existed = false;
    std::uint32_t error = 0;
    auto mutex = orvane::sys::NamedMutex::create("Local\\Kestrane.Orvane.Main", &existed, &error);
    if (!mutex) {
        std::printf("error %u\n", error);
        return 1;
    }
    mutex->wait(orvane::sys::kInfinite);
    std::printf("held\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "release") {
            mutex->release();
            std::printf("released\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
