// SPDX-License-Identifier: GPL-3.0-or-later
#include "HugePageArena.h"

#include <cstdint>

#include <sys/mman.h>

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kAlign = 64;
} // namespace

HugePageArena::HugePageArena(std::size_t bytes)
{
    if (bytes == 0)
        return;
    m_bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    // One huge page more, so that the arena can start on a huge page's boundary.
    m_mapped = m_bytes + kHugePage;
    void* p = mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        m_bytes = m_mapped = 0;
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    m_base = reinterpret_cast<unsigned char*>(aligned);
    // The slack before and after is never touched; giving it back keeps the mapping exact.
    if (aligned > start)
        munmap(p, aligned - start);
    const std::size_t after = start + m_mapped - (aligned + m_bytes);
    if (after > 0)
        munmap(m_base + m_bytes, after);
    m_mapped = m_bytes;
#ifdef MADV_HUGEPAGE
    madvise(m_base, m_bytes, MADV_HUGEPAGE); // advice only: without it, pages fault as ever
#endif
}

HugePageArena::~HugePageArena()
{
    if (m_base)
        munmap(m_base, m_mapped);
}

void* HugePageArena::take(std::size_t bytes)
{
    if (!m_base || bytes == 0)
        return nullptr;
    const std::size_t rounded = (bytes + kAlign - 1) / kAlign * kAlign;
    if (rounded < bytes || rounded > m_bytes)
        return nullptr;
    std::size_t used = m_used.load(std::memory_order_relaxed);
    do {
        if (used > m_bytes - rounded)
            return nullptr;
    } while (!m_used.compare_exchange_weak(used, used + rounded, std::memory_order_relaxed));
    return m_base + used;
}

bool HugePageArena::owns(const void* p) const
{
    const auto* c = static_cast<const unsigned char*>(p);
    return m_base && c >= m_base && c < m_base + m_bytes;
}
