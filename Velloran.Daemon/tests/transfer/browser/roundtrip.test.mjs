// A real browser uploads a multi-chunk PDF to the bridge service and downloads it back,
// over the WebSocket from a loopback page and over native messaging from an extension.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  daemonPath,
  extensionId,
  here,
  launchBrowser,
  makeHermeticRoot,
  readServiceLog,
  samplePdf,
  servePage,
  startWebSocketService,
} from './harness.mjs';

const OutOfRange = "Chunk index is out of range (Parameter 'chunkIndex')";

function runInPage(page, channelExpression, bytes, name) {
  return page.evaluate(
    async ({ channelExpression, base64, name }) => {
      const transfer = window.VelloranTransfer;
      const channel = await new Function('transfer', `return ${channelExpression}`)(transfer);
      try {
        return await transfer.roundTrip(channel, transfer.fromBase64(base64), name);
      } finally {
        channel.close();
      }
    },
    { channelExpression, base64: bytes.toString('base64'), name },
  );
}

function assertRoundTrip(result, bytes, hermetic) {
  assert.equal(result.upload.status, 'SUCCESS');
  assert.match(result.upload.fileName, /^[A-Z0-9]{16}_\.pdf$/);
  assert.equal(result.upload.fileSize, bytes.length);
  assert.equal(result.chunks, Math.ceil(bytes.length / 524288));
  assert.equal(result.endError, OutOfRange);
  assert.equal(result.identical, true);
  assert.equal(result.receivedHash, crypto.createHash('sha256').update(bytes).digest('hex'));
  const stored = fs.readFileSync(path.join(hermetic.exchangeFolder, result.upload.fileName));
  assert.ok(stored.equals(bytes));
}

describe('over the WebSocket', () => {
  let hermetic, service, site, browser;
  before(async () => {
    hermetic = makeHermeticRoot();
    service = await startWebSocketService(hermetic);
    site = await servePage();
    browser = await launchBrowser(hermetic, {
      extraArgs: ['--host-resolver-rules=MAP sign.evil.test 127.0.0.1'],
    });
  });
  after(async () => {
    await browser?.context.close();
    site?.close();
    service?.stop();
    await service?.exited;
    hermetic?.cleanup();
  });

  test('a loopback page uploads and downloads a byte-identical PDF', async () => {
    const page = await browser.context.newPage();
    await page.goto(`${site.origin}/index.html`);
    const bytes = samplePdf(3 * 524288 + 12345);
    const result = await runInPage(
      page,
      `transfer.webSocketChannel('ws://127.0.0.1:${service.port}/')`,
      bytes,
      'contract.pdf',
    );
    assertRoundTrip(result, bytes, hermetic);
    await page.close();
  });

  test('pages of foreign sites are refused, and the service keeps serving', async () => {
    // sign.evil.test resolves to loopback (as after DNS rebinding), so the browser lets the
    // page reach the service and the service itself has to say no.
    const page = await browser.context.newPage();
    const evilOrigin = site.origin.replace('127.0.0.1', 'sign.evil.test');
    await page.goto(`${evilOrigin}/index.html`);
    for (const host of ['127.0.0.1', 'sign.evil.test']) {
      const outcome = await page.evaluate(async (url) => {
        try {
          (await window.VelloranTransfer.webSocketChannel(url)).close();
          return 'opened';
        } catch (error) {
          return error.message;
        }
      }, `ws://${host}:${service.port}/`);
      assert.equal(outcome, 'WebSocket closed (1006)', host);
    }
    await page.close();
    const log = readServiceLog(hermetic);
    assert.ok(log.includes(`Refused a WebSocket upgrade from origin '${evilOrigin}'`), log);
    assert.ok(log.includes(`Refused a WebSocket upgrade for host 'sign.evil.test:${service.port}'`), log);

    const good = await browser.context.newPage();
    await good.goto(`${site.origin}/index.html`);
    const bytes = samplePdf(1000);
    assertRoundTrip(
      await runInPage(good, `transfer.webSocketChannel('ws://127.0.0.1:${service.port}/')`, bytes, 'a.pdf'),
      bytes,
      hermetic,
    );
    await good.close();
  });
});

describe('over native messaging', () => {
  const hostName = 'com.velloran.transfer_test';
  let hermetic, browser, id;
  before(async () => {
    hermetic = makeHermeticRoot();
    const extensionDir = path.join(hermetic.root, 'extension');
    fs.mkdirSync(extensionDir);
    for (const name of ['manifest.json', 'page.html']) {
      fs.copyFileSync(path.join(here, 'extension', name), path.join(extensionDir, name));
    }
    fs.copyFileSync(path.join(here, 'page', 'transfer.js'), path.join(extensionDir, 'transfer.js'));
    const manifest = JSON.parse(fs.readFileSync(path.join(extensionDir, 'manifest.json'), 'utf8'));
    id = extensionId(manifest);

    // The browser profile's own host folder: nothing is registered for the real user.
    const profile = path.join(hermetic.root, 'profile');
    fs.mkdirSync(path.join(profile, 'NativeMessagingHosts'), { recursive: true });
    fs.writeFileSync(
      path.join(profile, 'NativeMessagingHosts', `${hostName}.json`),
      JSON.stringify({
        name: hostName,
        description: 'Velloran bridge service (test)',
        path: daemonPath,
        type: 'stdio',
        allowed_origins: [`chrome-extension://${id}/`],
      }),
    );
    browser = await launchBrowser(hermetic, { extensionDir });
  });
  after(async () => {
    await browser?.context.close();
    hermetic?.cleanup();
  });

  test('the extension uploads and downloads a byte-identical PDF', async () => {
    const page = await browser.context.newPage();
    await page.goto(`chrome-extension://${id}/page.html`);
    const bytes = samplePdf(2 * 524288 + 777);
    const result = await runInPage(page, `transfer.nativeChannel('${hostName}')`, bytes, 'contract.pdf');
    assertRoundTrip(result, bytes, hermetic);
    // Full chunks crossed the browser's 1 MB limit on host messages unharmed.
    assert.ok(result.largestReply > 699052 && result.largestReply < 1048576, `${result.largestReply}`);
    await page.close();
  });
});
