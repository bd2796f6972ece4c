// What a signing web page does: upload the PDF and the signature image, ask for the
// signature, and fetch the signed PDF that the service names in its reply. The channel and
// the upload and download steps come from transfer.js (one request at a time, one reply each).
(() => {
  const Sign = 3;

  // The reply as it came, and its data read as the result object when it is one.
  async function sign(channel, request) {
    const { reply } = await channel.request({ action: Sign, data: JSON.stringify(request) });
    return { reply, result: reply.errorCode === 0 ? JSON.parse(reply.data) : null };
  }

  // The whole road: upload, sign, and, when the application printed a path, download.
  async function signDocument(url, pdfBase64, imageBase64, requestOverride) {
    const transfer = window.VelloranTransfer;
    const channel = await transfer.webSocketChannel(url);
    try {
      const pdf = await transfer.upload(channel, transfer.fromBase64(pdfBase64), 'hợp đồng.pdf');
      const image = imageBase64
        ? await transfer.upload(channel, transfer.fromBase64(imageBase64), 'chữ ký.png')
        : null;
      const request = requestOverride ?? {
        pdfFileName: pdf.fileName,
        ...(image ? { signatureImageFileName: image.fileName } : {}),
      };
      const { reply, result } = await sign(channel, request);
      const outcome = { pdf, image, reply, result, signed: null };
      if (result && result.exitCode === 0) {
        const signed = await transfer.download(channel, result.output.trim());
        outcome.signed = transfer.toBase64(signed.bytes);
      }
      return outcome;
    } finally {
      channel.close();
    }
  }

  window.VelloranSign = { sign, signDocument };
})();
