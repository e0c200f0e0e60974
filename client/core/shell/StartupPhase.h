#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace velmora::core {

// Where the start-up update gate stands. Only `idle` lets the sign-in screen or the application
// page show; the other phases belong to the update screen. Held by the client root for its life.
class StartupPhase : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QVariant progress READ progressValue NOTIFY changed) // 0 to 1, or null: unknown
    Q_PROPERTY(double downloadedBytes READ downloadedBytesValue NOTIFY changed)
    Q_PROPERTY(QVariant totalBytes READ totalBytesValue NOTIFY changed) // number or null

public:
    struct Record {
        QString phase = QStringLiteral("idle"); // checking | downloading | error | idle
        QString version;                        // empty: unknown
        QString detail;
        std::optional<double> progress;
        qint64 downloadedBytes = 0;
        std::optional<qint64> totalBytes;
        bool operator==(const Record&) const = default;
    };

    using QObject::QObject;

    const Record& record() const { return m_record; }
    // Replaces the record as a whole; the same record again emits nothing.
    void set(const Record& record)
    {
        if (record == m_record)
            return;
        m_record = record;
        Q_EMIT changed();
    }

    QString phase() const { return m_record.phase; }
    QString version() const { return m_record.version; }
    QString detail() const { return m_record.detail; }
    QVariant progressValue() const { return m_record.progress ? QVariant(*m_record.progress) : QVariant(); }
    double downloadedBytesValue() const { return double(m_record.downloadedBytes); }
    QVariant totalBytesValue() const { return m_record.totalBytes ? QVariant(double(*m_record.totalBytes)) : QVariant(); }

Q_SIGNALS:
    void changed();

private:
    Record m_record;
};

} // namespace velmora::core
