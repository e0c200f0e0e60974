#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

namespace velmora::devserver {

// The service's SQLite store. Every statement goes through prepare + bound values; prepared
// statements are cached per SQL text because the hot paths (message send, page reads) repeat
// the same few statements thousands of times.
class Database
{
public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens (creating if needed) the database file and brings the schema up to date.
    bool open(const QString &filePath, QString *error);

    QList<QSqlRecord> select(const QString &sql, const QVariantList &values = {});
    // First row, or an empty record (isEmpty()) when there is none.
    QSqlRecord selectOne(const QString &sql, const QVariantList &values = {});
    QVariant scalar(const QString &sql, const QVariantList &values = {});
    int execute(const QString &sql, const QVariantList &values = {});

    bool transaction();
    bool commit();
    void rollback();

    // Commits on commit(), rolls back when left without it (a handler threw).
    class Transaction
    {
    public:
        explicit Transaction(Database &db) : m_db(db) { m_active = m_db.transaction(); }
        ~Transaction()
        {
            if (m_active)
                m_db.rollback();
        }
        void commit()
        {
            if (m_active)
                m_db.commit();
            m_active = false;
        }

    private:
        Database &m_db;
        bool m_active = false;
    };

private:
    QSqlQuery &prepared(const QString &sql);
    void run(QSqlQuery &query, const QString &sql, const QVariantList &values);
    bool createSchema(QString *error);

    QString m_connectionName;
    QSqlDatabase m_db;
    QHash<QString, QSqlQuery *> m_statements;
};

} // namespace velmora::devserver
