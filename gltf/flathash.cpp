#include "flathash.h"

#include <chrono>
#include <random>

namespace gltfimport {

uint64_t hashKey()
{
    // Drawn once; the clock is mixed in for a platform whose random device is deterministic.
    static const uint64_t key = [] {
        uint64_t k = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        try {
            std::random_device device;
            k ^= uint64_t(device()) << 32 ^ uint64_t(device());
        } catch (...) {
        }
        return k | 1;
    }();
    return key;
}

}  // namespace gltfimport
