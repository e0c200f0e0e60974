#pragma once

#include "DevServerConfig.h"

#include <QString>

namespace velmora::devserver {

class ChatHub;
class Database;
class Permissions;
class Records;
class TokenService;

// The parts of the running service the endpoint groups share. Owned by DevServer.
struct Services
{
    DevServerConfig config;
    QString origin;    // public origin, no trailing slash
    QString objectDir; // where uploaded files are kept
    Database *db = nullptr;
    TokenService *tokens = nullptr;
    Permissions *permissions = nullptr;
    Records *records = nullptr;
    ChatHub *hub = nullptr;
};

} // namespace velmora::devserver
