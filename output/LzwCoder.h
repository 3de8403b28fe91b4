// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HugePageArena.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Bytes that a resize leaves as they are, so that room made for the worst case is not
// written (nor faulted in) before the coder writes it.
template <class T>
struct UninitialisedAllocator : std::allocator<T>
{
    template <class U>
    struct rebind
    {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
    template <class U>
    void construct(U* p) { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) { ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...); }
};
using CodedBytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// TIFF's LZW coding of one strip at a time: codes of 9 to 12 bits, most significant bit
// first, a Clear code first and an end-of-information code last, the code width growing one
// code early as TIFF readers expect. The code table is dropped when it is full, and also when
// the data stop compressing as well as they did (checked every 10,000 bytes), as libtiff does;
// strips coded here are what libtiff's own coder makes of the same bytes.
//
// Every byte waits for the look-up of the string so far extended by it. libtiff's coder hashes
// the pair and probes a 144 KiB table until it hits; here the pair indexes a table directly,
// one load without probing or comparing: on one core, a 300 dpi page is coded in about 0.6
// of libtiff's time (the test scanner's picture 40-60 ms against 66-81 ms with the copy that
// libtiff's predictor needs, a noisy page 120-129 ms against 200-204 ms). One coder per
// thread: it keeps its table.
class LzwStripCoder
{
public:
    LzwStripCoder();
    ~LzwStripCoder();
    LzwStripCoder(const LzwStripCoder&) = delete;
    LzwStripCoder& operator=(const LzwStripCoder&) = delete;

    // With `samples` > 0, each row of `rowBytes` bytes is coded as the differences of each
    // sample from the same sample of the pixel before it (TIFF's horizontal predictor for 8-bit
    // samples, `samples` to the pixel); the rows themselves are not changed. With 0, the bytes
    // are coded as they are. Appends the coded strip to `out`.
    void code(const uint8_t* data, size_t size, size_t rowBytes, int samples, CodedBytes& out);

    // More than the coded size of `size` bytes can ever be: a code of at most 12 bits for
    // each byte, and a Clear code for every few thousand.
    static size_t bound(size_t size) { return size + size / 2 + size / 256 + 64; }

private:
    template <bool Differences>
    void run(const uint8_t* data, size_t size, size_t rowBytes, size_t samples, uint8_t* at,
             uint8_t** end);

    // For each byte and each code, the code of the string that extends that code's string by
    // that byte, or 0: 2 MiB, in one 2 MiB page where the system gives one.
    static constexpr size_t kTableBytes = size_t(256) * 4096 * sizeof(uint16_t);
    HugePageArena m_arena;
    uint16_t* m_table = nullptr;
    uint16_t* m_heapTable = nullptr;
    std::vector<uint32_t> m_used;   // the entries filled since the table was last cleared
};
