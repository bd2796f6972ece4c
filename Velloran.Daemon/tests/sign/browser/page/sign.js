// What a signing web page does: upload the PDF and the signature image, ask for the
// signature, and fetch the signed PDF that the service names in its reply. The channel
// comes from transfer.js (one request at a time, one reply each).
(() => {
  const ChunkSize = 524288;
  const ReceiveFile = 1;
  const SendFile = 2;
  const Sign = 3;

  function toBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  async function sha256Hex(bytes) {
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
  }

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

  // The reply as it came, and its data read as the result object when it is one.
  async function sign(channel, request) {
    const { reply } = await channel.request({ action: Sign, data: JSON.stringify(request) });
    return { reply, result: reply.errorCode === 0 ? JSON.parse(reply.data) : null };
  }

  async function download(channel, fileName) {
    let { reply } = await channel.request({
      action: SendFile,
      data: JSON.stringify({ action: 0, fileName }),
    });
    if (reply.data !== 'OK') throw new Error('prepare refused: ' + JSON.stringify(reply));
    const pieces = [];
    for (let index = 0; ; index++) {
      ({ reply } = await channel.request({
        action: SendFile,
        data: JSON.stringify({ action: 1, chunkIndex: index }),
      }));
      if (reply.errorCode !== 0) break;
      pieces.push(window.VelloranTransfer.fromBase64(JSON.parse(reply.data).chunkData));
    }
    const bytes = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
    let offset = 0;
    for (const piece of pieces) {
      bytes.set(piece, offset);
      offset += piece.length;
    }
    return toBase64(bytes);
  }

  // The whole road: upload, sign, and, when the application printed a path, download.
  async function signDocument(url, pdfBase64, imageBase64, requestOverride) {
    const transfer = window.VelloranTransfer;
    const channel = await transfer.webSocketChannel(url);
    try {
      const pdf = await upload(channel, transfer.fromBase64(pdfBase64), 'hợp đồng.pdf');
      const image = imageBase64
        ? await upload(channel, transfer.fromBase64(imageBase64), 'chữ ký.png')
        : null;
      const request = requestOverride ?? {
        pdfFileName: pdf.fileName,
        ...(image ? { signatureImageFileName: image.fileName } : {}),
      };
      const { reply, result } = await sign(channel, request);
      const outcome = { pdf, image, reply, result, signed: null };
      if (result && result.exitCode === 0) {
        outcome.signed = await download(channel, result.output.trim());
      }
      return outcome;
    } finally {
      channel.close();
    }
  }

  window.VelloranSign = { upload, sign, download, signDocument };
})();
