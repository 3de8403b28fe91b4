// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

// Memory for the buffers a writer fills and refills while a page goes by. Fresh memory taken
// 4 KiB at a time costs a page fault for each 4 KiB, which on virtual machines costs more than
// filling it (here about 10 us a fault: 11 ms for 4 MiB, against 0.3 ms in 2 MiB pages). An
// arena is one mapping, asked for in 2 MiB pages where the system gives them, that hands out
// pieces of itself from any thread. A piece is never given back before the arena goes, which
// suits writers that keep their buffers from band to band; once it is full, pieces come from
// the heap as before.
class HugePageArena
{
public:
    // bytes: what the writer expects to hold at once (rounded up to whole 2 MiB pages).
    explicit HugePageArena(std::size_t bytes);
    ~HugePageArena();
    HugePageArena(const HugePageArena&) = delete;
    HugePageArena& operator=(const HugePageArena&) = delete;

    // A piece of `bytes`, aligned for any type; nullptr when the arena has no room left.
    void* take(std::size_t bytes);
    bool owns(const void* p) const;

private:
    unsigned char* m_base = nullptr;
    std::size_t m_bytes = 0;
    std::size_t m_mapped = 0;
    std::atomic<std::size_t> m_used{0};
};

// A standard allocator over an arena (none: the heap); what does not fit comes from the heap.
template <class T>
struct ArenaAllocator
{
    using value_type = T;
    // Storage goes where the allocator goes: it belongs to the arena that gave it.
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    ArenaAllocator() = default;
    explicit ArenaAllocator(HugePageArena* a) : arena(a) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other) : arena(other.arena) {}

    T* allocate(std::size_t n)
    {
        if (arena)
            if (void* p = arena->take(n * sizeof(T)))
                return static_cast<T*>(p);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n)
    {
        if (arena && arena->owns(p))
            return;
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const ArenaAllocator<U>& other) const { return arena == other.arena; }

    HugePageArena* arena = nullptr;
};
