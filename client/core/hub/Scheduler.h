#pragma once

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>

namespace velmora::core {

// A pending one-shot call. Destroying or cancelling the handle cancels the call, so a timer never
// outlives the object that owns the handle.
class ScheduledCall {
public:
    ScheduledCall() = default;
    explicit ScheduledCall(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    ScheduledCall(ScheduledCall&& other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    ScheduledCall& operator=(ScheduledCall&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    ScheduledCall(const ScheduledCall&) = delete;
    ScheduledCall& operator=(const ScheduledCall&) = delete;
    ~ScheduledCall() { cancel(); }

    void cancel()
    {
        if (auto cancel = std::exchange(m_cancel, {}))
            cancel();
    }
    bool isPending() const { return bool(m_cancel); }

private:
    std::function<void()> m_cancel;
};

// Where the realtime code gets its time and its timers (keep-alive, server time-out, reconnect
// delays, latency cycle, typing expiry). The system scheduler uses the event loop; tests use the
// manual one and move time forward themselves instead of waiting.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Milliseconds on a monotonic clock.
    virtual qint64 nowMs() const = 0;
    // Runs `task` once on the event loop after `delayMs`, unless the handle is cancelled first.
    [[nodiscard]] virtual ScheduledCall schedule(qint64 delayMs, std::function<void()> task) = 0;
};

// QTimer-backed; the time is a monotonic elapsed timer.
class SystemScheduler final : public Scheduler {
public:
    SystemScheduler();
    ~SystemScheduler() override;
    qint64 nowMs() const override;
    ScheduledCall schedule(qint64 delayMs, std::function<void()> task) override;

    // The one every client uses unless a test installs its own.
    static Scheduler& instance();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Time moves only when advance() is called; due calls run in time order, each seeing nowMs() at
// its own due time. Calls scheduled by a running call are honoured within the same advance.
class ManualScheduler final : public Scheduler {
public:
    qint64 nowMs() const override { return m_now; }
    ScheduledCall schedule(qint64 delayMs, std::function<void()> task) override;

    void advance(qint64 ms);
    // The earliest pending due time, or -1 when nothing is pending.
    qint64 nextDueMs() const;
    int pendingCount() const { return int(m_pending->size()); }

private:
    struct Key {
        qint64 due;
        quint64 sequence;
        bool operator<(const Key& other) const
        {
            return due != other.due ? due < other.due : sequence < other.sequence;
        }
    };
    qint64 m_now = 0;
    quint64 m_sequence = 0;
    std::shared_ptr<std::map<Key, std::function<void()>>> m_pending =
        std::make_shared<std::map<Key, std::function<void()>>>();
};

} // namespace velmora::core
