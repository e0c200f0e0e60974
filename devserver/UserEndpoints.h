#pragma once

#include "HttpRouter.h"
#include "Services.h"

namespace velmora::devserver {

// Other users as one user sees them: the profile summary (friendship, the direct conversation,
// mutual servers and friends) and the private notes each user keeps about others.
class UserEndpoints
{
public:
    static constexpr int kNoteMaxLength = 512;

    explicit UserEndpoints(Services &services) : m_services(services) {}
    void registerRoutes(HttpRouter &router);

private:
    HttpResponse profile(HttpRequest &request);
    HttpResponse getNote(HttpRequest &request);
    HttpResponse saveNote(HttpRequest &request);
    QString requireUser(HttpRequest &request);

    Services &m_services;
};

} // namespace velmora::devserver
