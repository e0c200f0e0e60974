#pragma once

// A signed-in client with the messaging and administration modules against the in-process local
// service.

#include "../messaging/MessagingTestSupport.h"
#include "AdminModule.h"

namespace velmora::test {

struct AdminUser : SignedIn {
    AdminUser(devserver::testing::Harness& harness, const QString& username)
        : SignedIn(harness, username)
        , admin(admin::installModule(*client, *module))
    {
    }
    admin::AdminModule* admin;
};

// A server made by `owner` over plain HTTP; answers its id.
inline QString createServer(devserver::testing::Harness& harness, const SignedIn& owner, const QString& name)
{
    return harness.request("POST", QStringLiteral("/api/servers"), QJsonObject{{"name", name}}, owner.token())
        .json()
        .value("id")
        .toString();
}

} // namespace velmora::test
