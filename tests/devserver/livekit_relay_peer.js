// Runs the official LiveKit browser client (livekit-client, in headless Chromium driven by
// puppeteer-core) against the local media relay: two participants join one room, the first
// publishes Chromium's fake microphone (a beep), the second must receive that audio (inbound RTP
// with a non-zero audio level), see the first as an active speaker, decode its fake camera (VP8,
// one layer: the video path screen shares take), see the microphone muted, the track unpublished
// and the participant leave.
// Exit code 0 and "relay conformance ok" on success; the failure is printed otherwise.
//
// With VELMORA_RELAY_MODE=publish only the first participant joins and publishes its microphone;
// the script prints "published <identity>" and stays in the room until its standard input closes,
// so that another client (ours) can listen to the official client.
'use strict';

const path = require('path');
const puppeteer = require('puppeteer-core');

const relayUrl = process.env.VELMORA_RELAY_URL; // ws://127.0.0.1:<port>
const publisherToken = process.env.VELMORA_PUBLISHER_TOKEN;
const listenerToken = process.env.VELMORA_LISTENER_TOKEN;
const chromium = process.env.VELMORA_CHROMIUM || '/usr/bin/chromium';
const publishOnly = process.env.VELMORA_RELAY_MODE === 'publish';
const clientBundle = path.join(require.resolve('livekit-client'), '..', 'livekit-client.umd.js');

const started = Date.now();
function step(name) {
  if (process.env.VELMORA_RELAY_VERBOSE) console.log(`${((Date.now() - started) / 1000).toFixed(1)} s: ${name}`);
}

function fail(message) {
  console.error(`relay conformance failed: ${message}`);
  process.exit(1);
}

// A page on the relay's own origin (its validation endpoint answers plain text), with the client
// bundle loaded: loopback is a secure context, so capture works.
async function openPage(browser, name) {
  const page = await browser.newPage();
  page.on('console', (msg) => {
    const text = msg.text();
    if (msg.type() === 'error' || process.env.VELMORA_RELAY_VERBOSE) console.log(`[${name}] ${text}`);
  });
  page.on('pageerror', (error) => console.log(`[${name}] page error: ${error.message}`));
  await page.goto(relayUrl.replace(/^ws/, 'http') + '/rtc/validate');
  await page.addScriptTag({ path: clientBundle });
  if (process.env.VELMORA_RELAY_VERBOSE) await page.evaluate(() => window.LivekitClient.setLogLevel('debug'));
  return page;
}

async function publishAndStay(browser) {
  const publisher = await openPage(browser, 'publisher');
  const identity = await publisher.evaluate(async (url, token) => {
    const room = new window.LivekitClient.Room();
    await room.connect(url, token);
    window.room = room;
    await room.localParticipant.setMicrophoneEnabled(true);
    return room.localParticipant.identity;
  }, relayUrl, publisherToken);
  console.log(`published ${identity}`);
  await new Promise((resolve) => {
    process.stdin.on('end', resolve);
    process.stdin.on('close', resolve);
    process.stdin.resume();
  });
  await publisher.evaluate(async () => window.room.disconnect());
}

async function main() {
  if (!relayUrl || !publisherToken || (!listenerToken && !publishOnly)) fail('missing environment');
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: 'new',
    args: [
      '--no-sandbox',
      '--headless=new',
      '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream',
      '--autoplay-policy=no-user-gesture-required',
      // The relay offers loopback candidates only.
      '--allow-loopback-in-peer-connection',
      // A known signal instead of the fake device's beeps, for listeners that check what they hear.
      ...(process.env.VELMORA_FAKE_AUDIO_FILE ? [`--use-file-for-fake-audio-capture=${process.env.VELMORA_FAKE_AUDIO_FILE}`] : []),
    ],
  });
  const watchdog = setTimeout(() => fail("timed out"), 75000);
  try {
    if (publishOnly) {
      await publishAndStay(browser);
      return;
    }
    const listener = await openPage(browser, 'listener');
    const publisher = await openPage(browser, 'publisher');
    step('pages ready');

    // The speaker publishes before the listener arrives (the listener's first subscriber offer
    // already carries the microphone); the camera comes later, while both are in the room.
    const published = await publisher.evaluate(async (url, token) => {
      const { Room } = window.LivekitClient;
      const room = new Room();
      await room.connect(url, token);
      window.room = room;
      await room.localParticipant.setMicrophoneEnabled(true);
      const publication = [...room.localParticipant.trackPublications.values()][0];
      return { sid: publication.trackSid, identity: room.localParticipant.identity, participantSid: room.localParticipant.sid };
    }, relayUrl, publisherToken);
    step('published microphone');

    await listener.evaluate(async (url, token) => {
      const { Room, RoomEvent } = window.LivekitClient;
      const room = new Room();
      window.state = { speakers: [], left: [], subscribed: {}, joined: [], muted: [], unpublished: [] };
      window.remoteTracks = {};
      room.on(RoomEvent.TrackMuted, (publication, participant) => window.state.muted.push(participant.identity));
      room.on(RoomEvent.TrackUnpublished, (publication) => window.state.unpublished.push(publication.trackSid));
      room.on(RoomEvent.ParticipantConnected, (p) => window.state.joined.push(p.identity));
      room.on(RoomEvent.ParticipantDisconnected, (p) => window.state.left.push(p.identity));
      room.on(RoomEvent.ActiveSpeakersChanged, (speakers) => {
        for (const s of speakers) if (!window.state.speakers.includes(s.identity)) window.state.speakers.push(s.identity);
      });
      room.on(RoomEvent.TrackSubscribed, (track, publication, participant) => {
        window.state.subscribed[track.kind] = { identity: participant.identity, source: publication.source, sid: publication.trackSid };
        const element = track.attach();
        element.muted = false;
        document.body.appendChild(element);
        window.remoteTracks[track.kind] = track;
      });
      await room.connect(url, token, { autoSubscribe: true });
      window.room = room;
    }, relayUrl, listenerToken);
    step('listener joined');
    if (!/^TR_/.test(published.sid)) fail(`unexpected track sid ${published.sid}`);
    if (!/^PA_/.test(published.participantSid)) fail(`unexpected participant sid ${published.participantSid}`);

    await listener.waitForFunction(() => window.state.subscribed.audio !== undefined, { timeout: 20000, polling: 250 });
    const subscribed = await listener.evaluate(() => window.state.subscribed.audio);
    if (subscribed.identity !== published.identity || subscribed.sid !== published.sid)
      fail(`subscribed to the wrong track: ${JSON.stringify(subscribed)}`);
    step('subscribed');

    // Audio really arrives: inbound RTP bytes grow and the decoded level is above silence.
    await listener.waitForFunction(async () => {
      const stats = await window.remoteTracks.audio.receiver.getStats();
      for (const report of stats.values())
        if (report.type === 'inbound-rtp' && report.kind === 'audio' && report.bytesReceived > 2000 && report.audioLevel > 0.01)
          return true;
      return false;
    }, { timeout: 20000, polling: 250 });

    step('audio flowing');
    await listener.waitForFunction((identity) => window.state.speakers.includes(identity), { timeout: 15000, polling: 250 }, published.identity);
    step('active speaker');

    await publisher.evaluate(async () =>
      window.room.localParticipant.setCameraEnabled(true, undefined, { simulcast: false, videoCodec: 'vp8' }));
    await listener.waitForFunction(async () => {
      const track = window.remoteTracks.video;
      if (!track) return false;
      for (const report of (await track.receiver.getStats()).values())
        if (report.type === 'inbound-rtp' && report.kind === 'video' && report.framesDecoded > 5) return true;
      return false;
    }, { timeout: 20000, polling: 250 });

    step('video decoded');
    await publisher.evaluate(async () => window.room.localParticipant.setMicrophoneEnabled(false));
    await listener.waitForFunction((identity) => window.state.muted.includes(identity), { timeout: 10000, polling: 250 }, published.identity);

    // Unpublishing renegotiates the publisher connection with the section stopped; the relay
    // drops the track for everyone.
    await publisher.evaluate(async () => {
      const publication = window.room.localParticipant.getTrackPublication(window.LivekitClient.Track.Source.Microphone);
      await window.room.localParticipant.unpublishTrack(publication.track);
    });
    step('muted');
    await listener.waitForFunction((sid) => window.state.unpublished.includes(sid), { timeout: 10000, polling: 250 }, published.sid);

    await publisher.evaluate(async () => window.room.disconnect());
    await listener.waitForFunction((identity) => window.state.left.includes(identity), { timeout: 10000, polling: 250 }, published.identity);
    await listener.evaluate(async () => window.room.disconnect());
    console.log('relay conformance ok');
  } catch (error) {
    fail(error && error.stack ? error.stack : String(error));
  } finally {
    clearTimeout(watchdog);
    await browser.close();
  }
}

main();
