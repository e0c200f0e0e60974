#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <new>

namespace velmora::voice {

// A bounded lock-free queue for exactly one producer thread and one consumer thread. Elements live
// in a fixed array (no allocation after construction); push and pop copy them. Neither side ever
// waits: tryPush fails when the queue is full, tryPop when it is empty.
template<typename T, std::size_t Capacity>
class SpscQueue {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "Capacity must be a power of two");

public:
    bool tryPush(const T& value)
    {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail - m_head.load(std::memory_order_acquire) == Capacity)
            return false;
        m_slots[tail & (Capacity - 1)] = value;
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }

    bool tryPop(T& value)
    {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        if (head == m_tail.load(std::memory_order_acquire))
            return false;
        value = m_slots[head & (Capacity - 1)];
        m_head.store(head + 1, std::memory_order_release);
        return true;
    }

    bool empty() const { return m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_acquire); }

private:
    // Producer and consumer indices on separate cache lines so the two threads do not contend.
    alignas(64) std::atomic<std::size_t> m_head{0}; // next element to pop; written by the consumer
    alignas(64) std::atomic<std::size_t> m_tail{0}; // next free slot; written by the producer
    alignas(64) std::array<T, Capacity> m_slots{};
};

} // namespace velmora::voice
