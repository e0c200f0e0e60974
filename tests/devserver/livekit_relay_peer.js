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
//
// Screen shares, both ways, with a known picture: four coloured quadrants (TL, TR, BL, BR, given
// as VELMORA_PATTERN_COLOURS="r,g,b;r,g,b;r,g,b;r,g,b") and a small grey square moving along the
// middle, so that every quadrant keeps its mean colour while consecutive pictures differ.
// - VELMORA_RELAY_MODE=share: the participant (VELMORA_PUBLISHER_TOKEN) publishes that pattern as
//   a screen-share track (VP8, one layer), prints "shared <identity>" and stays until its standard
//   input closes. The pictures are written into a MediaStreamTrackGenerator: headless Chromium's
//   getDisplayMedia only delivers its own fake desktop (a fixed green picture) and cannot capture
//   a tab, so it cannot share a picture chosen here; and a canvas capture changes its colour
//   encoding mid-stream (see shareAndStay).
// - VELMORA_RELAY_MODE=watch: the participant (VELMORA_LISTENER_TOKEN) subscribes to the screen
//   share of VELMORA_WATCH_IDENTITY, plays it in a <video>, and checks the decoded pictures: every
//   quadrant's mean colour within 40 per channel of the pattern, and the square moving. Prints
//   "watched <identity> ok <width>x<height>" and leaves, or the failure
//   ("watch failed: ...", exit code 1).
'use strict';

const path = require('path');
const puppeteer = require('puppeteer-core');

const relayUrl = process.env.VELMORA_RELAY_URL; // ws://127.0.0.1:<port>
const publisherToken = process.env.VELMORA_PUBLISHER_TOKEN;
const listenerToken = process.env.VELMORA_LISTENER_TOKEN;
const chromium = process.env.VELMORA_CHROMIUM || '/usr/bin/chromium';
const mode = process.env.VELMORA_RELAY_MODE || 'conformance';
const watchIdentity = process.env.VELMORA_WATCH_IDENTITY;
const clientBundle = path.join(require.resolve('livekit-client'), '..', 'livekit-client.umd.js');

const started = Date.now();
function step(name) {
  if (process.env.VELMORA_RELAY_VERBOSE) console.log(`${((Date.now() - started) / 1000).toFixed(1)} s: ${name}`);
}

function fail(message) {
  const what = mode === 'watch' ? 'watch' : mode === 'share' ? 'share' : 'relay conformance';
  // On standard output, which the tests read.
  console.log(`${what} failed: ${message}`);
  process.exit(1);
}

// "r,g,b;r,g,b;r,g,b;r,g,b" → [[r, g, b] × 4], TL, TR, BL, BR.
function patternColours() {
  const text = process.env.VELMORA_PATTERN_COLOURS || '';
  const colours = text.split(';').map((c) => c.split(',').map(Number));
  if (colours.length !== 4 || colours.some((c) => c.length !== 3 || c.some((v) => !(v >= 0 && v <= 255))))
    fail(`VELMORA_PATTERN_COLOURS must be four r,g,b triples separated by ";", not "${text}"`);
  return colours;
}

// Resolves when standard input closes: the test that started the script decides how long it stays.
function untilStdinCloses() {
  return new Promise((resolve) => {
    process.stdin.on('end', resolve);
    process.stdin.on('close', resolve);
    process.stdin.resume();
  });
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

async function publishAndStay(browser, ready) {
  const publisher = await openPage(browser, 'publisher');
  const identity = await publisher.evaluate(async (url, token) => {
    const room = new window.LivekitClient.Room();
    await room.connect(url, token);
    window.room = room;
    await room.localParticipant.setMicrophoneEnabled(true);
    return room.localParticipant.identity;
  }, relayUrl, publisherToken);
  ready();
  console.log(`published ${identity}`);
  await untilStdinCloses();
  await publisher.evaluate(async () => window.room.disconnect());
}

async function shareAndStay(browser, ready) {
  const sharer = await openPage(browser, 'sharer');
  const identity = await sharer.evaluate(async (url, token, colours) => {
    const { Room, LocalVideoTrack, Track } = window.LivekitClient;
    const width = 320;
    const height = 240;
    // The pictures are made as I420 in BT.601 limited range, the colour encoding a VP8 receiver
    // assumes when nothing says otherwise. A canvas capture does not keep to it: about a second in,
    // Chromium's pictures of a canvas decode as if encoded in BT.709 full range (too saturated:
    // 30,200,40 comes out near 34,246,36, in the browser client as in ours), which it states only
    // in the color-space RTP header extension, and the relay does not negotiate extensions.
    const toYuv = ([r, g, b]) => [
      16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255,
      128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255,
      128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255,
    ].map(Math.round);
    const quadrants = colours.map(toYuv);
    const grey = toYuv([128, 128, 128]);
    const side = Math.max(8, Math.floor(height / 12));
    const frame = new Uint8Array((width * height * 3) / 2);
    const chromaWidth = width / 2;
    const paint = (step) => {
      const squareX = (step * Math.floor(side / 2)) % (width - side);
      const squareY = height / 2 - side / 2;
      const colourAt = (x, y) =>
        x >= squareX && x < squareX + side && y >= squareY && y < squareY + side
          ? grey
          : quadrants[(x >= width / 2 ? 1 : 0) + (y >= height / 2 ? 2 : 0)];
      for (let y = 0; y < height; ++y)
        for (let x = 0; x < width; ++x) frame[y * width + x] = colourAt(x, y)[0];
      const uPlane = width * height;
      const vPlane = uPlane + (width * height) / 4;
      for (let y = 0; y < height / 2; ++y)
        for (let x = 0; x < chromaWidth; ++x) {
          const yuv = colourAt(2 * x, 2 * y);
          frame[uPlane + y * chromaWidth + x] = yuv[1];
          frame[vPlane + y * chromaWidth + x] = yuv[2];
        }
    };
    // 30 pictures a second; the square moves one step every 50 ms.
    const generator = new MediaStreamTrackGenerator({ kind: 'video' });
    const writer = generator.writable.getWriter();
    const started = performance.now();
    window.painter = setInterval(() => {
      const elapsed = performance.now() - started;
      paint(Math.floor(elapsed / 50));
      writer.write(new VideoFrame(frame, {
        format: 'I420',
        codedWidth: width,
        codedHeight: height,
        timestamp: Math.round(elapsed * 1000),
        colorSpace: { primaries: 'smpte170m', transfer: 'smpte170m', matrix: 'smpte170m', fullRange: false },
      }));
    }, 33);
    const mediaTrack = generator;
    // As a screen capture of text would be: keep the resolution, drop frames when short of bits.
    mediaTrack.contentHint = 'detail';
    const track = new LocalVideoTrack(mediaTrack, undefined, true);
    const room = new Room();
    await room.connect(url, token);
    window.room = room;
    // One layer: the relay forwards a single encoding.
    await room.localParticipant.publishTrack(track, {
      source: Track.Source.ScreenShare,
      simulcast: false,
      videoCodec: 'vp8',
      videoEncoding: { maxBitrate: 1500000, maxFramerate: 30 },
    });
    return room.localParticipant.identity;
  }, relayUrl, publisherToken, patternColours());
  ready();
  console.log(`shared ${identity}`);
  await untilStdinCloses();
  await sharer.evaluate(async () => {
    clearInterval(window.painter);
    await window.room.disconnect();
  });
}

async function watch(browser) {
  const colours = patternColours();
  const watcher = await openPage(browser, 'watcher');
  await watcher.evaluate(async (url, token, identity) => {
    const { Room, RoomEvent, Track } = window.LivekitClient;
    const room = new Room();
    window.watched = null;
    window.subscriptions = [];
    room.on(RoomEvent.TrackSubscribed, (track, publication, participant) => {
      window.subscriptions.push(`${participant.identity}/${publication.source}/${track.kind}`);
      if (participant.identity !== identity || publication.source !== Track.Source.ScreenShare) return;
      const element = track.attach();
      element.muted = true;
      document.body.appendChild(element);
      window.watched = { element, track };
    });
    await room.connect(url, token, { autoSubscribe: true });
    window.room = room;
  }, relayUrl, listenerToken, watchIdentity);
  step('joined');
  try {
    await watcher.waitForFunction(() => window.watched !== null, { timeout: 30000, polling: 250 });
  } catch (error) {
    fail(`no screen share of ${watchIdentity} was subscribed; subscribed: ${JSON.stringify(await watcher.evaluate(() => window.subscriptions))}`);
  }
  step('subscribed');

  // The decoded pictures, drawn into a canvas: the same quadrant areas as the native test reads
  // (leaving out a band around the middle where the square moves and scaling blurs the edges), and
  // where the square is.
  const result = await watcher.evaluate(async (colours, tolerance) => {
    const video = window.watched.element;
    await video.play().catch(() => {});
    const canvas = document.createElement('canvas');
    const context = canvas.getContext('2d', { willReadFrequently: true });
    const grab = () => {
      if (!video.videoWidth || !video.videoHeight) return null;
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      context.drawImage(video, 0, 0);
      return context.getImageData(0, 0, canvas.width, canvas.height);
    };
    const means = (image) => {
      const w = image.width;
      const h = image.height;
      const out = [];
      for (let q = 0; q < 4; ++q) {
        const left = q % 2 ? Math.floor(w / 2) + Math.floor(w / 8) : Math.floor(w / 16);
        const top = q >= 2 ? Math.floor(h / 2) + Math.floor(h / 8) : Math.floor(h / 16);
        const areaWidth = Math.floor(w / 2) - Math.floor(w / 8) - Math.floor(w / 16);
        const areaHeight = Math.floor(h / 2) - Math.floor(h / 8) - Math.floor(h / 16);
        const sum = [0, 0, 0];
        let n = 0;
        for (let y = top; y < top + areaHeight; y += 2)
          for (let x = left; x < left + areaWidth; x += 2) {
            const i = (y * w + x) * 4;
            sum[0] += image.data[i];
            sum[1] += image.data[i + 1];
            sum[2] += image.data[i + 2];
            ++n;
          }
        out.push(sum.map((v) => Math.round(v / Math.max(1, n))));
      }
      return out;
    };
    const matches = (m) => m.every((mean, q) => mean.every((v, c) => Math.abs(v - colours[q][c]) <= tolerance));
    // Mean x of the grey pixels on the rows around the middle, as a share of the width; -1: none.
    const squarePosition = (image) => {
      const w = image.width;
      const h = image.height;
      let sum = 0;
      let n = 0;
      for (let y = Math.max(0, Math.floor(h / 2) - Math.floor(h / 40)); y <= Math.min(h - 1, Math.floor(h / 2) + Math.floor(h / 40)); ++y)
        for (let x = 0; x < w; ++x) {
          const i = (y * w + x) * 4;
          const channels = [image.data[i], image.data[i + 1], image.data[i + 2]];
          const low = Math.min(...channels);
          const high = Math.max(...channels);
          if (low > 96 && high < 160 && high - low < 30) {
            sum += x;
            ++n;
          }
        }
      return n ? sum / n / w : -1;
    };
    // A picture of the pattern with the square in it, then one where the square has moved (pictures
    // that merely differ could be coding noise).
    const deadline = Date.now() + 30000;
    let first = -1;
    let last = null;
    while (Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      const image = grab();
      if (!image) continue;
      last = means(image);
      if (!matches(last)) continue;
      const position = squarePosition(image);
      if (position < 0) continue;
      if (first < 0) first = position;
      else if (Math.abs(position - first) > 0.02)
        return { ok: true, width: image.width, height: image.height };
    }
    let decoded = 0;
    for (const report of (await window.watched.track.receiver.getStats()).values())
      if (report.type === 'inbound-rtp' && report.kind === 'video') decoded = report.framesDecoded;
    return {
      ok: false,
      why: !last ? 'no picture' : first >= 0 ? 'the square does not move' : 'no picture shows the pattern with the square',
      means: last,
      size: [video.videoWidth, video.videoHeight],
      framesDecoded: decoded,
    };
  }, colours, 40);
  if (!result.ok) fail(`${watchIdentity}: ${JSON.stringify(result)}`);
  console.log(`watched ${watchIdentity} ok ${result.width}x${result.height}`);
  await watcher.evaluate(async () => window.room.disconnect());
}

async function main() {
  const needs = {
    conformance: [publisherToken, listenerToken],
    publish: [publisherToken],
    share: [publisherToken],
    watch: [listenerToken, watchIdentity],
  }[mode];
  if (!needs) fail(`unknown VELMORA_RELAY_MODE ${mode}`);
  if (!relayUrl || needs.some((value) => !value)) fail('missing environment');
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
  // Covers getting ready; a mode that stays in the room afterwards lives as long as its test.
  const watchdog = setTimeout(() => fail("timed out"), 75000);
  const ready = () => clearTimeout(watchdog);
  try {
    if (mode === 'publish') {
      await publishAndStay(browser, ready);
      return;
    }
    if (mode === 'share') {
      await shareAndStay(browser, ready);
      return;
    }
    if (mode === 'watch') {
      await watch(browser);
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
