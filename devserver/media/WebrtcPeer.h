#pragma once

#include "GstHandles.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace velmora::devserver {

// One webrtcbin inside the relay's pipeline. Everything webrtcbin reports from its own threads
// (candidates, promise replies, new receive pads, state changes) arrives here as queued calls on
// the thread that owns this object; no GStreamer thread ever touches it directly.
//
// ICE is restricted to the loopback interface: the relay serves this machine only.
//
// The elements it adds to the shared pipeline (webrtcbin, receive chains, send branches) are named
// "<name>/..." and all leave the pipeline with it.
class WebrtcPeer : public QObject
{
    Q_OBJECT

public:
    // A receive path built on the streaming thread as soon as webrtcbin exposes a pad: the pad's
    // RTP is depayloaded into a tee that send branches attach to later (the tee drops buffers
    // while nothing is attached). For Opus a decoder with a level meter hangs off the tee too.
    struct Incoming
    {
        QString mid;
        QString encodingName; // OPUS, VP8, H264
        int payloadType = 0;
        int clockRate = 0;
        bool red = false; // the publisher sends it as redundant audio (RED), unwrapped on arrival
        std::shared_ptr<GstElement> tee; // holds a reference
    };

    WebrtcPeer(GstElement *pipeline, const QString &name, QObject *parent = nullptr);
    ~WebrtcPeer() override;

    GstElement *element() const { return m_webrtc.get(); }
    const QString &name() const { return m_name; }
    bool isValid() const { return bool(m_webrtc); }

    // Remote offer → local answer. Receive transceivers are added first for every audio or video
    // section, accepting only the codecs the relay can forward (Opus; VP8 or H264).
    void answer(const QString &offerSdp);
    // Local offer of everything currently attached; the reply arrives as offerCreated.
    void offer();
    void applyAnswer(const QString &answerSdp);
    // Candidates that arrive before the remote description are held until it is set. Only
    // loopback candidates are used; others are dropped.
    void addRemoteCandidate(int mlineIndex, const QString &candidate);
    void createDataChannel(const QString &label, bool ordered);

    // Sends what tee carries on a new send-only transceiver with the given stream id ("a=msid").
    // Answers the transceiver's branch so it can be detached again.
    struct Branch
    {
        GstPad *teePad = nullptr;      // request pad of the source tee (owned by the tee)
        ElementRef queue;
        ElementRef payloader;
        PadRef sinkPad;                // webrtcbin's request pad
        std::shared_ptr<GstElement> tee;
        quint32 ssrc = 0;
        QString msid;
        QString trackId;
        QString freeKey; // what a transceiver must have sent to carry this branch again
    };
    std::shared_ptr<Branch> attach(const Incoming &source, const QString &msid, const QString &trackId);
    void detach(const std::shared_ptr<Branch> &branch);

    // Reuse mode, as a large media server runs its subscriber connections: a detached branch
    // leaves its transceiver (its m-line and mid) free, and the next attach of the same media kind
    // sends on that transceiver again, with a new ssrc and stream id, instead of adding an m-line.
    // The remote then sees a known mid start carrying another participant's track.
    void setReuseTransceivers(bool reuse) { m_reuseTransceivers = reuse; }
    // How many attaches went onto a reused transceiver.
    int reusedTransceivers() const { return m_reusedTransceivers; }
    // Packets sent wrapped as redundant audio, over all sections.
    quint64 redPacketsSent() const;

    // webrtcbin writes the stream id only as an ssrc attribute ("a=ssrc:N msid:..."), with its own
    // track name; the offer text sent to the remote gets an "a=msid" line with the stream and
    // track ids for every section that carries one of the branches (found by ssrc). *trackIdsByMid
    // receives mid → track id of those sections.
    static QString withStreamIds(const QString &sdp, const QList<const Branch *> &branches,
                                 QHash<QString, QString> *trackIdsByMid);
    // Asks the publisher of what source carries for a key frame (PLI through its connection), so
    // a video subscriber that just attached gets a picture without waiting for the next one.
    static void requestKeyFrame(const Incoming &source);

    // The m-line mids of the current local description, in order (for trickle sdpMid).
    QString midOfMline(int index) const { return m_mids.value(index); }
    const QStringList &mids() const { return m_mids; }
    static QString midOfTransceiverPad(GstPad *pad);

    // The descriptions the remote sees of free transceivers (see m_freeMids): offers going out
    // say inactive there, with no stream or source; answers coming in are read as receiving.
    static QString withFreeSectionsInactive(const QString &sdp, const QSet<QString> &mids);
    static QString withFreeSectionsReceiving(const QString &sdp, const QSet<QString> &mids);
    // Offers going out list redundant audio (RED) ahead of the codec it wraps, as the hosted
    // service does for a publisher that sends it: a subscriber takes RED when it can.
    static QString withRedFirst(const QString &sdp);

Q_SIGNALS:
    void localCandidate(int mlineIndex, const QString &candidate);
    void answerCreated(const QString &sdp);
    void offerCreated(const QString &sdp);
    void remoteDescriptionApplied();
    void negotiationFailed(const QString &reason);
    void incoming(const velmora::devserver::WebrtcPeer::Incoming &track);
    void connectionStateChanged(int state); // GstWebRTCPeerConnectionState
    void dataChannelOpened(const QString &label);

private:
    void setRemote(const QString &sdp, bool isOffer, std::function<void()> then);
    void setLocalAndReport(GstStructure *reply, bool isOffer);
    void flushPendingCandidates();
    void rememberMids(const QString &sdp);
    void postToOwner(std::function<void(WebrtcPeer &)> call) const;

    static void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data);
    static void onPadAdded(GstElement *, GstPad *pad, gpointer data);
    static void onConnectionState(GObject *, GParamSpec *, gpointer data);
    static void onDataChannel(GstElement *, GObject *channel, gpointer data);

    GstElement *m_pipeline; // not owned; the relay keeps it alive longer than any peer
    QString m_name;
    ElementRef m_webrtc;
    // Handed to GStreamer callbacks; read back on the owner's thread only.
    QPointer<WebrtcPeer> *m_self = nullptr;
    QList<QPair<int, QString>> m_pendingCandidates;
    bool m_hasRemote = false;
    QStringList m_mids;
    int m_answeredSections = 0;
    bool m_reuseTransceivers = false;
    int m_reusedTransceivers = 0;
    // Free send transceivers by what they sent (encoding, payload type, clock rate): their webrtcbin pads, kept (a
    // transceiver whose pad was released cannot take a new one), and their mids. webrtcbin cannot
    // bring a negotiated section back from inactive either, so a free transceiver stays send-only
    // inside webrtcbin; only the descriptions exchanged with the remote say inactive (offers going
    // out are rewritten, answers coming in are read back as receiving).
    struct FreeTransceiver
    {
        PadRef pad;
        QString mid;
        quint32 ssrc = 0;
        quint32 nextSeqnum = 0;
    };
    std::map<QString, std::vector<FreeTransceiver>> m_freeTransceivers;
    QSet<QString> m_freeMids;
    // Receiving audio sections where the publisher's redundant audio was accepted.
    QSet<QString> m_redMids;
};

} // namespace velmora::devserver

Q_DECLARE_METATYPE(velmora::devserver::WebrtcPeer::Incoming)
