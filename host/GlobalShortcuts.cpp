/*
 * Parses accelerator texts and manages system-wide shortcuts through a ShortcutBackend, exposing
 * them as bridge commands and one event. registerShortcut checks and trims the text, asks the back
 * end to grab it, and records it in m_registered only after the grab succeeds. The back end's
 * triggered signal becomes an event only for recorded accelerators. Several shortcuts register one
 * after another through registerNext, and a failure releases those this call already took. Without
 * a back end every registration fails with the stored reason; the destructor releases whatever is
 * still registered.
 */
#include "GlobalShortcuts.h"

#include "CommandBridge.h"

#include <QJsonArray>
#include <QPromise>
#include <QRegularExpression>

namespace velmora::host {

namespace {

bool isKeyName(const QString& key)
{
    // Key names are case-sensitive: "A" and "F12" pass, while "a", "F0" and "F25" fail.
    static const QRegularExpression letterOrDigit(QStringLiteral("^[A-Z0-9]$"));
    static const QRegularExpression function(QStringLiteral("^F([1-9]|1[0-9]|2[0-4])$"));
    static const QStringList named{QStringLiteral("Space"),     QStringLiteral("Up"),     QStringLiteral("Down"),
                                   QStringLiteral("Left"),      QStringLiteral("Right"),  QStringLiteral("Escape"),
                                   QStringLiteral("Enter"),     QStringLiteral("Tab"),    QStringLiteral("Backspace"),
                                   QStringLiteral("Delete"),    QStringLiteral("Home"),   QStringLiteral("End"),
                                   QStringLiteral("PageUp"),    QStringLiteral("PageDown")};
    return letterOrDigit.match(key).hasMatch() || function.match(key).hasMatch() || named.contains(key);
}

} // namespace

std::optional<Accelerator> Accelerator::parse(const QString& text)
{
    // Each part is trimmed too, so "Ctrl + Shift + A" parses; "Ctrl++" leaves an empty last part
    // and fails.
    const QStringList parts = text.trimmed().split(QLatin1Char('+'));
    Accelerator accelerator;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString part = parts.at(i).trimmed();
        const bool last = i == parts.size() - 1;
        bool* modifier = nullptr;
        if (part == QLatin1String("CommandOrControl") || part == QLatin1String("Control") || part == QLatin1String("Ctrl"))
            modifier = &accelerator.control;
        else if (part == QLatin1String("Alt"))
            modifier = &accelerator.alt;
        else if (part == QLatin1String("Shift"))
            modifier = &accelerator.shift;
        // A modifier counts only before the last part; repeating one, as in "Ctrl+Control+A",
        // fails because both names set control.
        if (modifier && !last) {
            if (*modifier)
                return std::nullopt;
            *modifier = true;
            continue;
        }
        // A non-last part that is no modifier fails (for example the Q of "Alt+Q+W"), as does a
        // last part that is no key name (for example "Ctrl+Shift").
        if (!last || !isKeyName(part))
            return std::nullopt;
        accelerator.key = part;
    }
    if (accelerator.key.isEmpty())
        return std::nullopt;
    return accelerator;
}

GlobalShortcutFacility::GlobalShortcutFacility(std::unique_ptr<ShortcutBackend> backend, QString unsupportedReason)
    : m_backend(std::move(backend))
    , m_unsupportedReason(std::move(unsupportedReason))
{
    if (m_backend)
        connect(m_backend.get(), &ShortcutBackend::triggered, this, [this](const QString& accelerator, bool pressed) {
            // Presses of accelerators not in m_registered, such as one whose grab is still pending
            // or one already released, are dropped.
            if (m_registered.contains(accelerator))
                shortcutEvent(accelerator, pressed);
        });
}

GlobalShortcutFacility::~GlobalShortcutFacility()
{
    if (m_backend)
        for (const QString& accelerator : std::as_const(m_registered))
            m_backend->release(accelerator);
}

FacilitySupport GlobalShortcutFacility::support() const
{
    // The reason given at construction is passed on unchanged.
    if (!m_backend)
        return {false, m_unsupportedReason};
    return {true, {}};
}

QFuture<FacilitySupport> GlobalShortcutFacility::probe()
{
    if (!m_backend)
        return QtFuture::makeReadyFuture(support());
    return m_backend->probe();
}

QString GlobalShortcutFacility::backendKind() const { return m_backend ? m_backend->kind() : QString(); }

QFuture<void> GlobalShortcutFacility::registerShortcut(const QString& text)
{
    // The trimmed text is the key kept in m_registered and handed to the back end, so "Ctrl + A"
    // and "Ctrl+A" count as different shortcuts even though both parse.
    const QString accelerator = text.trimmed();
    const std::optional<Accelerator> parsed = Accelerator::parse(accelerator);
    if (!parsed)
        return QtFuture::makeExceptionalFuture<void>(HostError(QStringLiteral("`%1` is no shortcut.").arg(accelerator)));
    if (!m_backend)
        return QtFuture::makeExceptionalFuture<void>(
            HostError(QStringLiteral("Global shortcuts are unavailable here: %1.").arg(m_unsupportedReason)));
    // An accelerator already registered resolves at once, without a second grab.
    if (m_registered.contains(accelerator))
        return QtFuture::makeReadyFuture();
    // The continuation runs on this object's thread; the contains check keeps two overlapping
    // grabs of the same text from adding it twice. A failed grab skips it and leaves the failure
    // in the returned future.
    return m_backend->grab(accelerator, *parsed).then(this, [this, accelerator] {
        if (!m_registered.contains(accelerator))
            m_registered.append(accelerator);
    });
}

void GlobalShortcutFacility::unregisterShortcut(const QString& text)
{
    const QString accelerator = text.trimmed();
    // release is called only when the accelerator really was registered.
    if (m_registered.removeAll(accelerator) && m_backend)
        m_backend->release(accelerator);
}

void GlobalShortcutFacility::attach(CommandBridge& bridge)
{
    m_events = &bridge.events();
    // Errors are thrown as HostError, which invoke turns into a failed call for both the async and
    // the inline command.
    const auto shortcutsOf = [](const QString& command, const CommandArgs& args) {
        const QJsonValue value = args.json(QStringLiteral("shortcuts"));
        QStringList shortcuts;
        for (const QJsonValue& entry : value.toArray()) {
            if (!entry.isString() || !Accelerator::parse(entry.toString()))
                throw HostError(CommandBridge::argumentError(command, QStringLiteral("shortcuts"),
                                                             QStringLiteral("`%1` is no shortcut").arg(entry.toVariant().toString())));
            shortcuts.append(entry.toString().trimmed());
        }
        // Checked after the loop because toArray() of a non-array is empty, so both a non-array
        // and [] fail with this message.
        if (!value.isArray() || shortcuts.isEmpty())
            throw HostError(CommandBridge::argumentError(command, QStringLiteral("shortcuts"),
                                                         QStringLiteral("expected a list of shortcuts")));
        return shortcuts;
    };
    bridge.registerAsyncCommand(QStringLiteral("global-shortcut:is_supported"), {}, [this](const CommandArgs&) {
        return probe().then([](const FacilitySupport& support) -> QJsonValue {
            return QJsonObject{{QStringLiteral("supported"), support.supported}, {QStringLiteral("reason"), support.reason}};
        });
    });
    bridge.registerAsyncCommand(QStringLiteral("global-shortcut:register"), {{QStringLiteral("shortcuts"), ArgType::Json}},
                                [this, shortcutsOf](const CommandArgs& args) {
                                    // Resolves to null once every shortcut in the list has been
                                    // grabbed.
                                    return registerShortcuts(shortcutsOf(QStringLiteral("global-shortcut:register"), args))
                                        .then([] { return QJsonValue(QJsonValue::Null); });
                                });
    bridge.registerCommand(QStringLiteral("global-shortcut:unregister"), {{QStringLiteral("shortcuts"), ArgType::Json}},
                           Threading::MainThread, [this, shortcutsOf](const CommandArgs& args) -> QJsonValue {
                               // Every entry must still parse; an entry that was never registered
                               // is skipped quietly.
                               for (const QString& shortcut : shortcutsOf(QStringLiteral("global-shortcut:unregister"), args))
                                   unregisterShortcut(shortcut);
                               return QJsonValue(QJsonValue::Null);
                           });
}

void GlobalShortcutFacility::shortcutEvent(const QString& accelerator, bool pressed)
{
    if (m_events)
        m_events->emitEvent(QString(kEvent), QJsonObject{{QStringLiteral("shortcut"), accelerator},
                                                         {QStringLiteral("state"), pressed ? QStringLiteral("Pressed")
                                                                                           : QStringLiteral("Released")}});
}

QFuture<void> GlobalShortcutFacility::registerShortcuts(const QStringList& shortcuts)
{
    // The shared promise stays alive across the chain of continuations until it is finished.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> result = promise->future();
    registerNext(shortcuts, 0, promise);
    return result;
}

void GlobalShortcutFacility::registerNext(const QStringList& shortcuts, qsizetype index,
                                          std::shared_ptr<QPromise<void>> promise)
{
    // Reaching the end of the list means every shortcut was grabbed, so the combined future
    // succeeds.
    if (index == shortcuts.size()) {
        promise->finish();
        return;
    }
    registerShortcut(shortcuts.at(index))
        .then(this, [this, shortcuts, index, promise] { registerNext(shortcuts, index + 1, promise); })
        .onFailed(this, [this, shortcuts, index, promise] {
            // All or nothing: what this call took so far is given back.
            for (qsizetype i = 0; i < index; ++i)
                unregisterShortcut(shortcuts.at(i));
            try {
                // Rethrowing inside the failure handler raises the future's stored exception, so a
                // HostError passes through unchanged; any other type is replaced by a generic
                // message.
                throw;
            } catch (const HostError& error) {
                promise->setException(error);
            } catch (...) {
                promise->setException(HostError(QStringLiteral("The shortcut could not be registered.")));
            }
            // finish is needed after setException for waiting callers to see the future end as
            // failed.
            promise->finish();
        });
}

} // namespace velmora::host
