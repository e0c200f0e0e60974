#pragma once

#include "HttpRouter.h"

namespace velmora::devserver {

// The web host's download area, stood in for by a folder: GET /downloads/desktop/{file} answers
// the file of that name (the update manifest latest.json and the packages it names). A file
// NAME.status beside it, holding a status code, answers that status instead, so a test can make
// the web host fail (500) or have nothing to say (204). Without a folder every download is 404.
void registerDownloadRoutes(HttpRouter &root, const QString &folder);

} // namespace velmora::devserver
