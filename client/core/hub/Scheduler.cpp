/*
 * Implements both schedulers. SystemScheduler turns each call into a single-shot QTimer on the
 * event loop, and it reads time from a QElapsedTimer started at construction. ManualScheduler
 * keeps pending calls in a map ordered by due time and then by scheduling order, and runs them
 * only from advance(). Each returned ScheduledCall holds a cancel closure that reaches its call
 * only while the call still exists, through a QPointer to the timer or a weak_ptr to the pending
 * map.
 */
#include "hub/Scheduler.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace velmora::core {

struct SystemScheduler::State {
    QElapsedTimer clock;
};

SystemScheduler::SystemScheduler() : m_state(std::make_shared<State>()) { m_state->clock.start(); }

SystemScheduler::~SystemScheduler() = default;

qint64 SystemScheduler::nowMs() const { return m_state->clock.elapsed(); }

ScheduledCall SystemScheduler::schedule(qint64 delayMs, std::function<void()> task)
{
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QPointer<QTimer> guard(timer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, task = std::move(task)] {
        // The task may cancel its own handle; the timer is released after it returns.
        timer->deleteLater();
        task();
    });
    // QTimer takes an int, so the delay is clamped into its range; for example a negative delay
    // becomes 0, and the task runs on the next pass of the event loop.
    timer->start(int(std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max())));
    return ScheduledCall([guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    });
}

Scheduler& SystemScheduler::instance()
{
    static SystemScheduler scheduler;
    return scheduler;
}

ScheduledCall ManualScheduler::schedule(qint64 delayMs, std::function<void()> task)
{
    // The sequence number breaks ties, so calls due at the same time run in the order they were
    // scheduled.
    const Key key{m_now + qMax<qint64>(0, delayMs), ++m_sequence};
    m_pending->emplace(key, std::move(task));
    std::weak_ptr<std::map<Key, std::function<void()>>> pending = m_pending;
    return ScheduledCall([pending, key] {
        if (auto map = pending.lock())
            map->erase(key);
    });
}

void ManualScheduler::advance(qint64 ms)
{
    const qint64 target = m_now + ms;
    while (!m_pending->empty() && m_pending->begin()->first.due <= target) {
        auto first = m_pending->begin();
        m_now = qMax(m_now, first->first.due);
        // The task is moved out and erased before it runs. Cancelling its own handle inside the
        // task then finds nothing, and any calls it schedules are seen by the next loop check.
        std::function<void()> task = std::move(first->second);
        m_pending->erase(first);
        task();
    }
    // Time lands exactly on the target even when nothing was due. For example, advance(100) from 0
    // with a call due at 40 runs that call at 40 and then ends at 100.
    m_now = target;
}

qint64 ManualScheduler::nextDueMs() const
{
    return m_pending->empty() ? -1 : m_pending->begin()->first.due;
}

} // namespace velmora::core
