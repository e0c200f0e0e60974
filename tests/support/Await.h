#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>

namespace velmora::test {

// Runs the event loop until the future is finished (its continuations need the loop); false on
// time-out.
template<typename T>
bool await(QFuture<T> future, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return future.isFinished();
}

} // namespace velmora::test
