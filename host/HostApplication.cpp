#include "HostApplication.h"

#include "BuildConfig.h"
#include "Facilities.h"
#include "GlobalShortcuts.h"
#include "FirstFrameCapture.h"
#include "HostRuntime.h"
#include "SingleInstance.h"
#include "Tray.h"
#include "updater/AppUpdateCommands.h"

#include <QCommandLineParser>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QStandardPaths>

#include <cstdio>

Q_LOGGING_CATEGORY(lcHost, "velmora.host")

namespace velmora::host {

namespace {

struct Options {
    QString screenshotPath;
    QSize size{1280, 800};
    QUrl serviceOrigin;
    QString dataDir;
    QStringList links;          // `velmora:` links among the positional arguments
    bool printInstanceEvents = false;
};

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

Options parseOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Velmora desktop client"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Render the first complete frame to FILE (PNG) and exit."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Window size for --screenshot."),
                                  QStringLiteral("WxH"));
    const QCommandLineOption service(QStringLiteral("service"),
                                     QStringLiteral("Development builds: origin of a loopback service."),
                                     QStringLiteral("URL"));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("Keep local storage in DIR instead of the application data folder."),
                                     QStringLiteral("DIR"));
    // For tests of the single-instance hand-over: one line on standard output when this process
    // becomes the primary instance and one per hand-over it receives (with the links).
    QCommandLineOption instanceEvents(QStringLiteral("print-instance-events"),
                                      QStringLiteral("Print single-instance events on standard output."));
    instanceEvents.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({screenshot, size, service, dataDir, instanceEvents});
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("A velmora:// link to open."), QStringLiteral("[url...]"));
    parser.process(app);

    Options options;
    options.screenshotPath = parser.value(screenshot);
    if (parser.isSet(size)) {
        const QStringList parts = parser.value(size).split(QLatin1Char('x'));
        const int w = parts.value(0).toInt(), h = parts.value(1).toInt();
        if (parts.size() != 2 || w < 1 || h < 1) {
            std::fprintf(stderr, "velmora: --size expects WxH, e.g. 1280x800\n");
            std::exit(2);
        }
        options.size = QSize(w, h);
    }
    options.dataDir = parser.value(dataDir);
    options.links = SingleInstance::linksIn(parser.positionalArguments());
    options.printInstanceEvents = parser.isSet(instanceEvents);
    if (parser.isSet(service)) {
        options.serviceOrigin = QUrl(parser.value(service));
        if (!core::BuildConfig::isDevelopmentBuild())
            qCWarning(lcHost) << "--service is ignored outside a development build";
    }
    return options;
}

bool wantsScreenshot(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--screenshot") == 0 || qstrncmp(argv[i], "--screenshot=", 13) == 0)
            return true;
    return false;
}

void printInstanceEvent(const char* event, const QJsonObject& details = {})
{
    std::printf("instance %s %s\n", event, QJsonDocument(details).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

void reportFacility(const Facility& facility)
{
    const FacilitySupport support = facility.support();
    if (support.supported)
        qCInfo(lcHost) << "facility" << facility.name() << "ready";
    else
        qCInfo(lcHost) << "facility" << facility.name() << "unsupported:" << support.reason;
}

} // namespace

int run(int argc, char** argv)
{
    // A screenshot needs no display: fall back to the offscreen platform when there is none.
    if (wantsScreenshot(argc, argv) && !hasDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");

    // No graphics processor: Qt Quick's software renderer, unless the environment chose one.
    const bool softwareScene = qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")
                               && !hasHardwareGraphics();
    if (softwareScene)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    // A widgets application: the system save dialog of attachment downloads is a widget dialog.
    QApplication app(argc, argv);
    if (softwareScene)
        qCInfo(lcHost) << "no graphics processor: drawing with the software renderer";
    QGuiApplication::setApplicationName(core::BuildConfig::productName());
    QGuiApplication::setApplicationDisplayName(core::BuildConfig::productName());
    QGuiApplication::setApplicationVersion(core::BuildConfig::version());
    QGuiApplication::setOrganizationDomain(core::BuildConfig::bundleIdentifier());
    QGuiApplication::setDesktopFileName(core::BuildConfig::bundleIdentifier());
    // The main window decides what closing it means (see MainWindow); nothing quits implicitly.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    const Options options = parseOptions(app);

    // One process per user and data folder: a later start hands its arguments to the running one
    // and ends. A screenshot run is a one-off render and stays out of this.
    std::unique_ptr<SingleInstance> instance;
    if (options.screenshotPath.isEmpty()) {
        const QString dataDir = options.dataDir.isEmpty()
                                    ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                    : options.dataDir;
        instance = SingleInstance::create(SingleInstance::endpointName(core::BuildConfig::bundleIdentifier(), dataDir));
        switch (instance->claim(app.arguments().mid(1))) {
        case SingleInstance::Claim::Primary:
            break;
        case SingleInstance::Claim::HandedOver:
            qCInfo(lcHost) << "[app] handed over to the running instance";
            return 0;
        case SingleInstance::Claim::Failed:
            qCCritical(lcHost).noquote() << "[app] cannot start beside the running instance:" << instance->errorString();
            return 1;
        }
    }

    // 1. Platform facilities, in this order: deep links, notifications, global shortcuts, updater.
    const PlatformFacilities facilities = PlatformFacilities::create();
    for (const Facility* facility : std::initializer_list<const Facility*>{
             facilities.deepLinks.get(), facilities.notifications.get(), facilities.globalShortcuts.get(),
             facilities.updater.get()})
        reportFacility(*facility);

    // 2-5. Command handlers, the client under the content policy, and the main window.
    core::ClientEnvironment environment;
    environment.service = core::ServiceConfig::withOverride(options.serviceOrigin);
    environment.localStoragePath = options.dataDir.isEmpty() ? QString() : options.dataDir + QStringLiteral("/local-storage.json");
    HostRuntime runtime(environment);
    // An update restarts into the new tree: this process lets go of the single-instance endpoint
    // first, so the new one becomes the primary instance. The new program removes the old tree.
    updater::UpdaterEnvironment updaterEnvironment;
    updaterEnvironment.restart = restartInto([&instance] { instance.reset(); });
    installUpdaterCommands(runtime.bridge(), updaterEnvironment);
    if (const QString tree = updater::runningTreeRoot(); !tree.isEmpty() && instance) {
        if (const int removed = updater::removeReplacedTrees(tree))
            qCInfo(lcHost) << "[app] removed" << removed << "tree(s) left by an update";
    }
    facilities.deepLinks->setLaunchUrls(options.links);
    facilities.deepLinks->attach(runtime.bridge());
    facilities.notifications->attach(runtime.bridge());
    // The tray: its menu state serves `sync_tray_menu_state` whether or not the desktop shows
    // the icon; closing the window hides it only while an icon can bring it back.
    Tray tray(runtime.window(), runtime.bridge().events());
    runtime.bridge().manage(&tray.state());
    QObject::connect(&tray, &Tray::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    const bool trayShown = options.screenshotPath.isEmpty() && tray.showIcon();
    runtime.window().setHidesOnClose(trayShown);
    qCInfo(lcHost) << (trayShown ? "closing the window hides it behind the tray" : "no tray: closing the window quits");
    facilities.globalShortcuts->attach(runtime.bridge());
    QObject::connect(&runtime.window(), &MainWindow::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    if (!options.screenshotPath.isEmpty()) {
        runtime.window().resize(options.size);
        new FirstFrameCapture(&runtime.window(), options.screenshotPath);
    }
    if (!runtime.loadClient()) {
        qCCritical(lcHost) << "the client could not be loaded";
        return 1;
    }
    runtime.window().showMainWindow();

    if (instance) {
        // A later start: bring the window forward and pass its links on to the client.
        QObject::connect(instance.get(), &SingleInstance::argumentsReceived, &app,
                         [&runtime, &facilities, print = options.printInstanceEvents](const QStringList& arguments) {
                             runtime.window().showMainWindow();
                             const QStringList links = SingleInstance::linksIn(arguments);
                             facilities.deepLinks->deliver(links);
                             if (print)
                                 printInstanceEvent("activated",
                                                    {{QStringLiteral("links"), QJsonArray::fromStringList(links)},
                                                     {QStringLiteral("windowVisible"), runtime.window().isVisible()}});
                         });
        if (options.printInstanceEvents)
            printInstanceEvent("primary");
    }

    // 6. The event loop. The tray goes before the client: its state leaves the bridge first.
    const int status = app.exec();
    runtime.bridge().manage<TrayMenuState>(nullptr);
    return status;
}
} // namespace velmora::host
