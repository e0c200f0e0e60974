/*
 * Starts the development server from the command-line arguments, prints its origin and any seeded
 * accounts, then runs the Qt event loop until SIGTERM or SIGINT.
 */
#include "DevServer.h"
#include "DevServerConfig.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-devserver"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));

    QTextStream err(stderr);
    QTextStream out(stdout);
    velmora::devserver::DevServerConfig config;
    QString error;
    if (!velmora::devserver::DevServerConfig::fromArguments(app.arguments(), &config, &error)) {
        err << error << Qt::endl;
        // Exit code 2 marks unusable arguments, 1 a server that failed to start.
        return 2;
    }
    velmora::devserver::DevServer server(config);
    if (!server.start(&error)) {
        err << "velmora-devserver: " << error << Qt::endl;
        return 1;
    }
    // Tests and ./dev read this line to learn the port when they asked for port 0.
    out << "velmora-devserver listening on " << server.origin() << Qt::endl;
    if (!server.seededCredentials().isEmpty()) {
        out << "Seeded accounts (user name / password):" << Qt::endl;
        for (const QString &line : server.seededCredentials())
            out << "  " << line << Qt::endl;
    }
    // Both handlers only ask the event loop to quit, so app.exec returns and main exits with its
    // result.
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    return app.exec();
}
