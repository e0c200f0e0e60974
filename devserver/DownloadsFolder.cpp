/*
 * Serves the files of one local folder under GET /downloads/desktop/{file}. A NAME.status file
 * beside a download can replace the answer with a bare status code before the real file is even
 * looked at.
 */
#include "DownloadsFolder.h"

#include "ApiError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velmora::devserver {

void registerDownloadRoutes(HttpRouter &root, const QString &folder)
{
    root.add("GET", QStringLiteral("/downloads/desktop/{file}"), HttpRouter::Access::Public, [folder](HttpRequest &request) {
        const QString name = request.param(QStringLiteral("file"));
        // Every refusal, whether a bad name, a missing file or no folder at all, is the same 404,
        // so a caller cannot tell these cases apart.
        auto notFound = [] { return ApiError(404, QStringLiteral("request.not_found"), QStringLiteral("No such download.")); };
        // One plain file name inside the folder, never a hidden file or a way out of it.
        if (folder.isEmpty() || name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('/'))
            || name.contains(QLatin1Char('\\')) || name.endsWith(QLatin1String(".status")))
            throw notFound();
        const QDir dir(folder);
        // The status file is read first, so it wins even when the named file exists. Text that is
        // not a number, or a number outside 200 to 599, is ignored and the real file is served.
        // For example, "500" answers 500 with a short plain-text body, while "204" answers with no
        // content type and no body.
        QFile status(dir.filePath(name + QStringLiteral(".status")));
        if (status.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const int code = status.readAll().trimmed().toInt(&ok);
            if (ok && code >= 200 && code <= 599)
                return HttpResponse{code, code == 204 ? QByteArray() : QByteArrayLiteral("text/plain"),
                                    code == 204 ? QByteArray() : QByteArrayLiteral("stand-in answer"), {}, {}};
        }
        QFile file(dir.filePath(name));
        // A directory of that name fails the isFile check, and so does a missing file; both give
        // 404.
        if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly))
            throw notFound();
        const QByteArray type = name.endsWith(QLatin1String(".json")) ? QByteArrayLiteral("application/json")
                                                                      : QByteArrayLiteral("application/octet-stream");
        HttpResponse response{200, type, file.readAll(), {}, {}};
        // no-cache makes clients revalidate every fetch, so a rewritten manifest is not answered
        // from a cache.
        response.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")});
        return response;
    });
}

} // namespace velmora::devserver
