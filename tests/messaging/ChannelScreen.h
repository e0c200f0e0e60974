#pragma once

// One signed-in user's channel view (header, timeline, composer) offscreen.

#include "MessagingTestSupport.h"
#include "ViewScreen.h"

namespace velmora::test {

inline const QByteArray kChannelScene = R"(
import QtQuick
import Velmora.Messaging

Item {
    width: 1000; height: 760
    ChannelView { anchors.fill: parent }
}
)";

struct ChannelScreen : ViewScreen {
    explicit ChannelScreen(SignedIn& user) : ViewScreen(user.client.client.get(), kChannelScene, {1000, 760}) {}
};

} // namespace velmora::test
