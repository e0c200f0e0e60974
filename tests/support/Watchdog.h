#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::test {

// Turns a hang into a failure: if the guarded scope has not ended within the time-out, the process
// aborts with a message naming what hung (CTest reports the crash at once instead of waiting for
// its own time-out). For steps that block the thread they run on, where no event-driven wait can
// notice the hang.
class Watchdog {
public:
    Watchdog(std::chrono::milliseconds timeout, std::string what)
        : m_thread([this, timeout, what = std::move(what)] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, timeout, [this] { return m_finished; })) {
                std::fprintf(stderr, "watchdog: %s did not finish within %lld ms\n", what.c_str(),
                             static_cast<long long>(timeout.count()));
                std::fflush(stderr);
                std::abort();
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread; // last: starts after the members it reads
};

} // namespace velmora::test
