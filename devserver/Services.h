#pragma once

#include "DevServerConfig.h"
#include "media/AccessToken.h"

#include <QString>

namespace velmora::devserver {

class ChatHub;
class Database;
class MediaRelay;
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
    // Voice grants: where clients find LiveKit and how their tokens are signed (mint with
    // livekit.mint(identity, name, room)). relay is the embedded one, null when grants point at an
    // external server.
    LivekitCredentials livekit;
    MediaRelay *relay = nullptr;
};

} // namespace velmora::devserver
