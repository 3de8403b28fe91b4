// SPDX-License-Identifier: GPL-3.0-or-later
#include "LzwCoder.h"

#include <cstdlib>
#include <new>

namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEndOfInformation = 257;
constexpr unsigned kFirstFree = 258;
constexpr unsigned kMinBits = 9;
constexpr unsigned kMaxBits = 12;
constexpr unsigned kTableFull = (1u << kMaxBits) - 2;   // no code is given past 4093
constexpr long kCheckGap = 10000;

constexpr unsigned maxCode(unsigned bits) { return (1u << bits) - 1; }

} // namespace

LzwStripCoder::LzwStripCoder() : m_arena(kTableBytes)
{
    void* p = m_arena.take(kTableBytes);
    if (!p) {
        p = std::calloc(kTableBytes, 1);
        if (!p)
            throw std::bad_alloc();
        m_heapTable = static_cast<uint16_t*>(p);
    }
    m_table = static_cast<uint16_t*>(p);
    m_used.resize(kTableFull);   // no more strings than codes between two clearings
}

LzwStripCoder::~LzwStripCoder()
{
    std::free(m_heapTable);
}

template <bool Differences>
void LzwStripCoder::run(const uint8_t* data, size_t size, size_t rowBytes, size_t samples,
                        uint8_t* at, uint8_t** end)
{
    uint16_t* const table = m_table;
    uint32_t* used = m_used.data();
    uint32_t* usedEnd = used;

    uint64_t bits = 0;       // codes not yet written out, most significant bit first
    unsigned count = 0;      // how many bits of `bits` are waiting
    unsigned width = kMinBits;
    long written = 0;        // bits out since the table was last cleared
    long in = 0;             // bytes in since then
    long checkpoint = kCheckGap;
    long ratio = 0;
    unsigned next = kFirstFree;   // the code the next new string gets
    unsigned limit = maxCode(kMinBits);

    const auto put = [&](unsigned code) {
        bits = (bits << width) | code;
        count += width;
        written += width;
        if (count >= 32) {
            count -= 32;
            const auto word = uint32_t(bits >> count);
            at[0] = uint8_t(word >> 24);
            at[1] = uint8_t(word >> 16);
            at[2] = uint8_t(word >> 8);
            at[3] = uint8_t(word);
            at += 4;
        }
    };
    // Empties the table: only the entries filled since it was last emptied.
    const auto forget = [&] {
        for (const uint32_t* u = used; u != usedEnd; ++u)
            table[*u] = 0;
        usedEnd = used;
    };
    const auto restart = [&] {
        forget();
        ratio = 0;
        in = 0;
        written = 0;
        next = kFirstFree;
        put(kClear);
        width = kMinBits;
        limit = maxCode(kMinBits);
    };

    put(kClear);
    if (size == 0) {
        put(kEndOfInformation);
    } else {
        size_t column = rowBytes > 1 ? 1 : 0;   // of the byte in its row, for the differences
        unsigned prefix = data[0];
        in = 1;
        for (size_t i = 1; i < size; ++i) {
            unsigned c = data[i];
            if constexpr (Differences) {
                if (column >= samples)
                    c = uint8_t(c - data[i - samples]);
                if (++column == rowBytes)
                    column = 0;
            }
            ++in;
            // The strings that extend `prefix` by one byte are found by byte and prefix.
            const uint32_t slot = c << 12 | prefix;
            const unsigned known = table[slot];
            if (known != 0) {
                prefix = known;
                continue;
            }
            put(prefix);
            prefix = c;
            table[slot] = uint16_t(next);
            *usedEnd++ = slot;
            ++next;
            if (next == kTableFull) {
                restart();
            } else if (next > limit) {
                ++width;
                limit = maxCode(width);
            } else if (in >= checkpoint) {
                // Bytes in to bits out, in 1/256ths; when it stops growing, the table has
                // stopped fitting the data.
                checkpoint = in + kCheckGap;
                const long now = in > 0x007fffff
                    ? (written >> 8 == 0 ? 0x7fffffff : in / (written >> 8))
                    : (in << 8) / written;
                if (now <= ratio)
                    restart();
                else
                    ratio = now;
            }
        }
        put(prefix);
        // The reader adds a string for this code too, and reads what follows as wide as that
        // makes it.
        ++next;
        if (next == kTableFull) {
            put(kClear);
            width = kMinBits;
        } else if (next > limit) {
            ++width;
        }
        put(kEndOfInformation);
    }
    while (count >= 8) {
        count -= 8;
        *at++ = uint8_t(bits >> count);
    }
    if (count > 0)
        *at++ = uint8_t(bits << (8 - count));
    forget();   // empty for the next strip
    *end = at;
}

void LzwStripCoder::code(const uint8_t* data, size_t size, size_t rowBytes, int samples,
                         CodedBytes& out)
{
    const size_t start = out.size();
    out.resize(start + bound(size));
    uint8_t* end = nullptr;
    if (samples > 0 && rowBytes > 0)
        run<true>(data, size, rowBytes, size_t(samples), out.data() + start, &end);
    else
        run<false>(data, size, 0, 0, out.data() + start, &end);
    out.resize(size_t(end - out.data()));
}
