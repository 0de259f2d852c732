// Flat hash tables for the keys an input chooses (positions, texture coordinates, edges), which
// an input cannot flood.
//
// One array of slots: open addressing with linear probing over a power-of-two number of slots,
// at most half of them used, doubled when that is reached; no allocation per key. The hash is keyed with a value drawn once per process, so a file cannot choose keys that
// fall on one slot (with a fixed hash, 10,001 chosen positions made one chain that every lookup
// walked). Nothing that comes out depends on the hash: callers number their keys in the order
// they first come.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// The process's hash key: random, drawn on first use (one key for the whole program: the
// function is inline, its value one object). The clock is mixed in for a platform whose random
// device is deterministic.
inline uint64_t hashKey()
{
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

// Two 64-bit words mixed under the process key: a 128-bit product folded to 64 bits, twice.
inline uint64_t keyedHash(uint64_t a, uint64_t b)
{
    const uint64_t key = hashKey();
    unsigned __int128 p = (unsigned __int128)(a ^ key ^ 0xA0761D6478BD642Full) * (b ^ 0xE7037ED1A0B428DBull);
    uint64_t h = uint64_t(p) ^ uint64_t(p >> 64);
    p = (unsigned __int128)(h ^ 0x8EBC6AF09C88C6E3ull) * (key ^ 0x589965CC75374CC3ull);
    return uint64_t(p) ^ uint64_t(p >> 64);
}

// Numbers for keys that the caller keeps in a list of its own (key i at position i): each slot
// holds a number plus one, 0 in a free slot, so a slot takes 4 bytes whatever the key. same(i)
// says whether key i is the key looked for; hashOf(i) gives key i's hash again when the table
// grows.
class FlatIndex {
public:
    explicit FlatIndex(size_t expected = 0)
    {
        size_t slots = 16;
        while (slots / 2 < expected)
            slots *= 2;
        slots_.assign(slots, 0);
    }

    // The number of the key with this hash for which same holds, or -1.
    template <class Same>
    int32_t find(uint64_t hash, Same same) const
    {
        return int32_t(slots_[slotOf(hash, same)]) - 1;
    }

    // The same, and when there is none, number is recorded for the key and returned.
    template <class Same, class HashOf>
    int32_t insert(uint64_t hash, Same same, int32_t number, HashOf hashOf)
    {
        size_t slot = slotOf(hash, same);
        if (slots_[slot] != 0)
            return int32_t(slots_[slot]) - 1;
        if ((used + 1) * 2 > slots_.size()) {
            std::vector<uint32_t> old(slots_.size() * 2, 0);
            old.swap(slots_);
            const size_t mask = slots_.size() - 1;
            for (uint32_t held : old)
                if (held != 0) {
                    size_t at = size_t(hashOf(int32_t(held) - 1)) & mask;
                    while (slots_[at] != 0)
                        at = (at + 1) & mask;
                    slots_[at] = held;
                }
            slot = slotOf(hash, same);
        }
        slots_[slot] = uint32_t(number) + 1;
        used++;
        return number;
    }

private:
    std::vector<uint32_t> slots_;
    size_t used = 0;

    template <class Same>
    size_t slotOf(uint64_t hash, Same same) const
    {
        const size_t mask = slots_.size() - 1;
        size_t slot = size_t(hash) & mask;
        while (slots_[slot] != 0 && !same(int32_t(slots_[slot]) - 1))
            slot = (slot + 1) & mask;
        return slot;
    }
};

