#pragma once

#include "GstHandles.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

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
    };
    std::shared_ptr<Branch> attach(const Incoming &source, const QString &msid, const QString &trackId);
    void detach(const std::shared_ptr<Branch> &branch);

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
};

} // namespace velmora::devserver

Q_DECLARE_METATYPE(velmora::devserver::WebrtcPeer::Incoming)
