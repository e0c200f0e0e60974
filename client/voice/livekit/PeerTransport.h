#pragma once

#include "media/Gst.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <QList>
#include <QObject>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace velmora::voice {

struct IceServer {
    QStringList urls; // "stun:host:port", "turn:host:port?transport=udp", "turns:…"
    QString username;
    QString credential;
};

// One WebRTC peer connection: a webrtcbin inside the room's pipeline. Offer/answer and trickle ICE
// are driven from the GUI thread; every webrtcbin callback (candidates, state, promises, new pads)
// arrives on a GStreamer thread and is handed to the GUI thread through a bridge that the
// destructor detaches first, so nothing reaches this object after it is gone.
class PeerTransport : public QObject {
    Q_OBJECT
public:
    enum class Target { Publisher = 0, Subscriber = 1 };
    enum class State { New, Connecting, Connected, Disconnected, Failed, Closed };
    Q_ENUM(State)

    // Called on the streaming thread for each new receiving pad; must only use GStreamer. Answers
    // an id for the branch it linked (0 = not linked), reported with remoteTrack().
    using PadHandler = std::function<quint64(GstPad* pad)>;

    // `relayOnly`: TURN candidates only. `loopbackOnly`: the peer is on this machine; only loopback
    // candidates are gathered.
    PeerTransport(Target target, GstBin* pipeline, const QList<IceServer>& iceServers, bool relayOnly, bool loopbackOnly,
                  QObject* parent = nullptr);
    ~PeerTransport() override;

    Target target() const { return m_target; }
    State state() const { return m_state; }
    GstElement* webrtcbin() const { return m_webrtc; }
    void setPadHandler(PadHandler handler);

    // Requests a sending pad (publisher side), one per published track. The transport waits for
    // full caps on every sending pad before an offer is created: an offer made earlier fails.
    // `streamId` goes into the m-line's msid and names the pad for releaseSendPad().
    GstPad* requestSendPad(const QString& streamId);
    bool sendCapsReady() const;
    // Unlinks that sending pad from what feeds it and gives it back to webrtcbin, whose release
    // also lifts the block it holds on a pad until the pad is negotiated. A branch that was
    // pushing into the pad (possibly held there) is free afterwards, so stopping it cannot wait
    // forever on its streaming thread. The pad's transceiver is set inactive first.
    void releaseSendPad(const QString& streamId);

    // Publisher: creates an offer and sets it locally; offerCreated() follows.
    void createOffer();
    // Publisher: applies the remote answer.
    void applyAnswer(const QString& sdp);
    // Subscriber: applies the remote offer, answers it and sets the answer locally; answerCreated().
    void answerOffer(const QString& sdp);
    // A remote candidate as the JSON of an RTCIceCandidateInit. Queued until a remote description
    // exists. Malformed input is logged and dropped.
    void addRemoteCandidate(const QString& candidateInit);

    QString localDescription() const { return m_localSdp; }
    QString remoteDescription() const { return m_remoteSdp; }
    // The msid attribute ("stream track") of the remote m-line with that mid.
    QString remoteMsid(const QString& mid) const;
    // The receiving pads webrtcbin has handed out, by mid. A pad stays for the life of its
    // transceiver, also after the remote stopped sending on it.
    QStringList receivingMids() const;
    // Whether the last remote offer has the remote sending on that mid (not held, not inactive).
    bool remoteSends(const QString& mid) const;
    // Runs the pad handler again on the receiving pad of that mid (a transceiver the remote now
    // uses for another track) and reports it with remoteTrack(); 0 when there is no such pad.
    quint64 relinkReceiver(const QString& mid);

Q_SIGNALS:
    void localCandidate(const QString& candidateInit);
    void offerCreated(const QString& sdp);
    void answerCreated(const QString& sdp);
    void stateChanged(velmora::voice::PeerTransport::State state);
    void sendCapsArrived();
    void remoteTrack(const QString& mid, quint64 branchId);
    void negotiationFailed(const QString& message);

private:
    void handleLocalCandidate(guint mlineIndex, const QString& candidate);
    void setRemote(const QString& type, const QString& sdp, std::function<void()> then);
    void setLocal(GstWebRTCSessionDescription* description, std::function<void()> then);
    void flushCandidates();
    void addCandidateNow(int mlineIndex, const QString& candidate);
    void prepareReceivers(const QString& offerSdp);
    QString holdingReusableSections(const QString& offerSdp);
    QString withHeldSectionsInactive(const QString& answerSdp) const;
    void setState(State state);

    Target m_target;
    GstBin* m_pipeline;
    GstElement* m_webrtc = nullptr; // owned by the pipeline; we keep a reference
    gst::GuiBridgePtr m_bridge;
    std::shared_ptr<PadHandler> m_padHandler; // shared with the streaming thread; set before media flows
    State m_state = State::New;
    QString m_localSdp;
    QString m_remoteSdp;
    QStringList m_pendingCandidates;
    struct SendPad {
        QString streamId;
        gst::PadPtr pad;
        bool capsReady = false;
    };
    std::vector<SendPad> m_sendPads;
    QTimer m_capsPoll;
    int m_receiversAdded = 0;
    // Sections a remote offer turned inactive after they had carried media, by mid, with the
    // direction they had. webrtcbin cannot bring a negotiated section back from inactive, and
    // servers that reuse transceivers do exactly that when someone new arrives; so webrtcbin is
    // shown such a section as still offered and our answer says inactive for it.
    QHash<QString, QString> m_heldSections;
    std::map<QString, gst::PadPtr> m_receivingPads;
    QHash<QString, QString> m_offeredDirections; // by mid, from the last remote offer
};

} // namespace velmora::voice
