// Set-up shared by the signing road's browser tests, on top of the transfer tests' harness:
// the service from a chosen program folder, and the signing test page on loopback.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { startWebSocketService } from '../../transfer/browser/harness.mjs';

// The service from a chosen program folder.
export const startService = startWebSocketService;

export const here = path.dirname(fileURLToPath(import.meta.url));
const transferPage = path.join(here, '..', '..', 'transfer', 'browser', 'page');

// This folder's page, with the transfer tests' channel code beside it.
export async function servePage() {
  const files = {
    'index.html': path.join(here, 'page', 'index.html'),
    'sign.js': path.join(here, 'page', 'sign.js'),
    'transfer.js': path.join(transferPage, 'transfer.js'),
  };
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript' };
  const server = http.createServer((request, response) => {
    const name = path.basename(new URL(request.url, 'http://x').pathname) || 'index.html';
    if (!Object.hasOwn(files, name)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[path.extname(name)] });
    response.end(fs.readFileSync(files[name]));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// Runs the page's whole road; the signed PDF comes back as a Buffer (null when none).
export async function signInPage(page, url, pdf, image, requestOverride = null) {
  const outcome = await page.evaluate(
    ({ url, pdf, image, requestOverride }) =>
      window.VelloranSign.signDocument(url, pdf, image, requestOverride),
    {
      url,
      pdf: pdf.toString('base64'),
      image: image ? image.toString('base64') : null,
      requestOverride,
    },
  );
  if (outcome.signed !== null) outcome.signed = Buffer.from(outcome.signed, 'base64');
  return outcome;
}

// A program folder of its own: a link to the built service and a stand-in Velloran.GUI.
export function makeProgramFolder(hermetic, binDir, fakeApplication) {
  const folder = path.join(hermetic.root, 'program');
  fs.mkdirSync(folder);
  const daemon = path.join(folder, 'Velloran.Daemon');
  try {
    fs.linkSync(path.join(binDir, 'Velloran.Daemon'), daemon);
  } catch {
    fs.copyFileSync(path.join(binDir, 'Velloran.Daemon'), daemon);
    fs.chmodSync(daemon, 0o755);
  }
  fs.writeFileSync(path.join(folder, 'Velloran.GUI'), fakeApplication, { mode: 0o755 });
  return { folder, daemon };
}

// An opaque RGB PNG of one colour, for a signature image that is easy to find on a render.
export function solidPng(width, height, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc32 = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array(width).fill([r, g, b]).flat())]);
  const pixels = zlib.deflateSync(Buffer.concat(Array(height).fill(row)));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', pixels),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
