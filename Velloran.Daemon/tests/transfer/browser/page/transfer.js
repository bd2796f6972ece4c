// What a signing web page does with the bridge service: upload a file in Base64 chunks with
// its SHA-256, then fetch it back chunk by chunk until the service says the index is out of
// range. The same code runs on a loopback web page (WebSocket) and in the test extension
// (native messaging); only the channel differs.
(() => {
  const ChunkSize = 524288;
  const ReceiveFile = 1;
  const SendFile = 2;

  function toBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function fromBase64(text) {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  async function sha256Hex(bytes) {
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  // One request at a time, each answered by exactly one reply, as the service works.
  function makeChannel(send) {
    const waiting = [];
    let failure = null;
    return {
      deliver(reply, size) {
        const next = waiting.shift();
        if (next) next.resolve({ reply, size });
      },
      fail(error) {
        failure = error;
        while (waiting.length) waiting.shift().reject(error);
      },
      request(message) {
        if (failure) return Promise.reject(failure);
        return new Promise((resolve, reject) => {
          waiting.push({ resolve, reject });
          send(message);
        });
      },
    };
  }

  function webSocketChannel(url) {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(url);
      const channel = makeChannel((message) => socket.send(JSON.stringify(message)));
      channel.close = () => socket.close();
      socket.onopen = () => resolve(channel);
      socket.onmessage = (event) => channel.deliver(JSON.parse(event.data), event.data.length);
      socket.onclose = (event) => {
        const error = new Error(`WebSocket closed (${event.code})`);
        channel.fail(error);
        reject(error);
      };
    });
  }

  function nativeChannel(host) {
    const port = chrome.runtime.connectNative(host);
    const channel = makeChannel((message) => port.postMessage(message));
    channel.close = () => port.disconnect();
    port.onMessage.addListener((reply) => channel.deliver(reply, JSON.stringify(reply).length));
    port.onDisconnect.addListener(() => {
      const reason = chrome.runtime.lastError ? chrome.runtime.lastError.message : 'disconnected';
      channel.fail(new Error(reason));
    });
    return Promise.resolve(channel);
  }

  // The upload steps: metadata, then every chunk in order; the completion reply's object.
  async function upload(channel, bytes, originalFileName) {
    const totalChunks = Math.max(1, Math.ceil(bytes.length / ChunkSize));
    const metadata = {
      action: 0,
      originalFileName,
      fileSize: bytes.length,
      totalChunks,
      fileHash: await sha256Hex(bytes),
    };
    let { reply } = await channel.request({ action: ReceiveFile, data: JSON.stringify(metadata) });
    if (reply.data !== 'OK') throw new Error('metadata refused: ' + JSON.stringify(reply));
    for (let index = 0; index < totalChunks; index++) {
      const piece = bytes.subarray(index * ChunkSize, (index + 1) * ChunkSize);
      const chunk = { action: 1, chunkIndex: index, chunkData: toBase64(piece) };
      ({ reply } = await channel.request({ action: ReceiveFile, data: JSON.stringify(chunk) }));
      if (reply.errorCode !== 0) throw new Error('chunk refused: ' + reply.errorMessage);
    }
    return JSON.parse(reply.data);
  }

  // The download steps: prepare, then chunks by index until the service refuses the index.
  async function download(channel, fileName) {
    let { reply } = await channel.request({
      action: SendFile,
      data: JSON.stringify({ action: 0, fileName }),
    });
    if (reply.data !== 'OK') throw new Error('prepare refused: ' + JSON.stringify(reply));
    const pieces = [];
    let largestReply = 0;
    for (let index = 0; ; index++) {
      const answer = await channel.request({
        action: SendFile,
        data: JSON.stringify({ action: 1, chunkIndex: index }),
      });
      if (answer.reply.errorCode !== 0) {
        reply = answer.reply;
        break;
      }
      largestReply = Math.max(largestReply, answer.size);
      const chunk = JSON.parse(answer.reply.data);
      if (chunk.chunkIndex !== index) throw new Error('chunk ' + chunk.chunkIndex + ' for ' + index);
      pieces.push(fromBase64(chunk.chunkData));
    }
    const bytes = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
    let offset = 0;
    for (const piece of pieces) {
      bytes.set(piece, offset);
      offset += piece.length;
    }
    return { bytes, chunks: pieces.length, endError: reply.errorMessage, largestReply };
  }

  async function roundTrip(channel, bytes, originalFileName) {
    const uploaded = await upload(channel, bytes, originalFileName);
    const received = await download(channel, uploaded.fileName);
    return {
      upload: uploaded,
      chunks: received.chunks,
      endError: received.endError,
      identical:
        received.bytes.length === bytes.length && received.bytes.every((b, i) => b === bytes[i]),
      receivedHash: await sha256Hex(received.bytes),
      largestReply: received.largestReply,
    };
  }

  window.VelloranTransfer = {
    webSocketChannel,
    nativeChannel,
    upload,
    download,
    roundTrip,
    toBase64,
    fromBase64,
  };
})();
