// Runs the official SignalR JavaScript client against a running local service: negotiate,
// WebSockets, JoinChannel, Ping, an unknown method, a NewMessage caused by an HTTP send, and the
// same for a direct conversation (JoinConversation, a refused join of a foreign conversation,
// ConversationMessageCreated and ConversationUpdated).
// Exit code 0 on success; the failure is printed otherwise.
'use strict';

const signalR = require('@microsoft/signalr');

const origin = process.env.VELMORA_ORIGIN;
const listenerToken = process.env.VELMORA_LISTENER_TOKEN;
const senderToken = process.env.VELMORA_SENDER_TOKEN;
const channelId = process.env.VELMORA_CHANNEL_ID;
const conversationId = process.env.VELMORA_CONVERSATION_ID;

function fail(message) {
  console.error(`conformance failed: ${message}`);
  process.exit(1);
}

async function main() {
  if (!origin || !listenerToken || !senderToken || !channelId || !conversationId) fail('missing environment');
  const connection = new signalR.HubConnectionBuilder()
    .withUrl(`${origin}/hubs/chat`, {
      transport: signalR.HttpTransportType.WebSockets,
      accessTokenFactory: () => listenerToken,
    })
    .configureLogging(signalR.LogLevel.Warning)
    .build();

  const content = `peer-${Date.now()}`;
  const received = new Promise((resolve) => {
    connection.on('NewMessage', (message) => {
      if (message && message.content === content) resolve(message);
    });
  });

  await connection.start();
  if (connection.state !== signalR.HubConnectionState.Connected) fail(`state ${connection.state}`);
  if (!connection.connectionId) fail('no connection id from negotiate');

  await connection.invoke('JoinChannel', channelId);
  await connection.invoke('Ping');
  try {
    await connection.invoke('NoSuchMethod');
    fail('unknown method did not fail');
  } catch (error) {
    if (!String(error.message).includes("Unknown hub method 'NoSuchMethod'")) fail(`unexpected error ${error.message}`);
  }

  const response = await fetch(`${origin}/api/channels/${channelId}/messages`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${senderToken}` },
    body: JSON.stringify({ content, replyToMessageId: null, attachments: [] }),
  });
  if (response.status !== 201) fail(`send answered ${response.status}`);
  const sent = await response.json();

  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('no NewMessage within 10 s')), 10000);
  });
  const message = await Promise.race([received, timeout]);
  clearTimeout(timer);
  if (message.id !== sent.id || message.channelId !== channelId) fail('NewMessage does not match the sent message');

  // Conversations: members follow the open one; the inbox hears every change.
  try {
    await connection.invoke('JoinConversation', '00000000-0000-0000-0000-000000000000');
    fail('joining a foreign conversation did not fail');
  } catch (error) {
    if (!String(error.message).includes('Conversation not found')) fail(`unexpected error ${error.message}`);
  }
  await connection.invoke('JoinConversation', conversationId);
  const direct = `direct-${Date.now()}`;
  const conversationMessage = new Promise((resolve) => {
    connection.on('ConversationMessageCreated', (m) => {
      if (m && m.content === direct) resolve(m);
    });
  });
  const conversationUpdated = new Promise((resolve) => {
    connection.on('ConversationUpdated', (u) => {
      if (u && u.conversationId === conversationId) resolve(u);
    });
  });
  const directResponse = await fetch(`${origin}/api/conversations/${conversationId}/messages`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${senderToken}` },
    body: JSON.stringify({ content: direct }),
  });
  if (directResponse.status !== 201) fail(`conversation send answered ${directResponse.status}`);
  const directSent = await directResponse.json();
  let directTimer;
  const directTimeout = new Promise((_, reject) => {
    directTimer = setTimeout(() => reject(new Error('no conversation events within 10 s')), 10000);
  });
  const [created] = await Promise.race([Promise.all([conversationMessage, conversationUpdated]), directTimeout]);
  clearTimeout(directTimer);
  if (created.id !== directSent.id || created.conversationId !== conversationId) fail('ConversationMessageCreated does not match');
  await connection.invoke('LeaveConversation', conversationId);

  await connection.stop();
  console.log('conformance ok');
}

main().catch((error) => fail(error && error.message ? error.message : String(error)));
