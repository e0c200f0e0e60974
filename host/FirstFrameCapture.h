#pragma once

#include <QObject>
#include <QString>

class QQuickWindow;

namespace velmora::host {

// Saves the window's first complete frame (the client root reports `ready`) as PNG, then quits the application with 0 (or 1 when
// the file cannot be written). Used by `--screenshot` and the start-up benchmark.
class FirstFrameCapture : public QObject {
    Q_OBJECT

public:
    FirstFrameCapture(QQuickWindow* window, QString path);

private:
    void capture();
    bool rootIsComplete() const;

    QQuickWindow* m_window;
    QString m_path;
    bool m_done = false;
};

} // namespace velmora::host
