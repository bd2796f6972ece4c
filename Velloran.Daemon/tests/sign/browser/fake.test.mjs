// The signing road from a real browser page through the real service, with a stand-in for
// the signing application that "signs" by appending a line and reports as the real one does.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { binDir, launchBrowser, makeHermeticRoot, samplePdf } from '../../transfer/browser/harness.mjs';
import { makeProgramFolder, servePage, signInPage, solidPng, startService } from './signroad.mjs';

// Records its arguments and parent beside itself; a PDF named *cancel* is "cancelled".
const StandIn = `#!/bin/sh
dir=$(dirname "$0")
printf '%s\\n' "$@" > "$dir/args"
basename "$(readlink /proc/$PPID/exe)" > "$dir/parent"
[ "$3" ] && cp "$3" "$dir/image-seen"
case "$(tail -c 6 "$1")" in cancel) exit 1 ;; esac
out="$(dirname "$1")/SIGNEDFAKE.pdf"
cat "$1" > "$out"
printf '%%stand-in signature\\n' >> "$out"
printf '%s\\r\\n' "$out"
`;

describe('the signing road with a stand-in application', () => {
  let hermetic, program, service, site, browser, page;
  before(async () => {
    hermetic = makeHermeticRoot();
    program = makeProgramFolder(hermetic, binDir, StandIn);
    service = await startService(hermetic, program.daemon);
    site = await servePage();
    browser = await launchBrowser(hermetic);
    page = await browser.context.newPage();
    await page.goto(`${site.origin}/index.html`);
  });
  after(async () => {
    await browser?.context.close();
    site?.close();
    service?.child.kill('SIGTERM');
    await service?.exited;
    hermetic?.cleanup();
  });

  test('upload, sign and download a multi-chunk PDF with a signature image', async () => {
    const pdf = samplePdf(2 * 524288 + 99);
    const image = solidPng(120, 40, [200, 20, 20]);
    const outcome = await signInPage(page, service.url, pdf, image);

    assert.equal(outcome.reply.errorCode, 0, JSON.stringify(outcome.reply));
    const signedPath = path.join(hermetic.exchangeFolder, 'SIGNEDFAKE.pdf');
    assert.deepEqual(outcome.result, { exitCode: 0, output: `${signedPath}\r\n` });
    assert.ok(outcome.signed.equals(Buffer.concat([pdf, Buffer.from('%stand-in signature\n')])));

    const args = fs.readFileSync(path.join(program.folder, 'args'), 'utf8').split('\n');
    assert.deepEqual(args.slice(0, 3), [
      path.join(hermetic.exchangeFolder, outcome.pdf.fileName),
      '--sig',
      path.join(hermetic.exchangeFolder, outcome.image.fileName),
    ]);
    assert.match(outcome.image.fileName, /^[A-Z0-9]{16}_\.png$/);
    assert.ok(fs.readFileSync(path.join(program.folder, 'image-seen')).equals(image));
    assert.equal(fs.readFileSync(path.join(program.folder, 'parent'), 'utf8').trim(), 'Velloran.Daemon');
  });

  test('a cancelled signing is answered with code 1 and no output', async () => {
    const pdf = Buffer.concat([samplePdf(4000), Buffer.from('cancel')]);
    const outcome = await signInPage(page, service.url, pdf, null);
    assert.deepEqual(outcome.result, { exitCode: 1, output: '' });
    assert.equal(outcome.signed, null);
    const args = fs.readFileSync(path.join(program.folder, 'args'), 'utf8').trim().split('\n');
    assert.equal(args.length, 1, 'no --sig without an image');
  });

  test('a name outside the exchange folder is refused before anything starts', async () => {
    fs.rmSync(path.join(program.folder, 'args'), { force: true });
    const outcome = await signInPage(page, service.url, samplePdf(1000), null, {
      pdfFileName: '../../../../etc/passwd',
    });
    assert.equal(outcome.reply.errorCode, 2);
    assert.equal(outcome.reply.action, 3);
    assert.equal(outcome.reply.errorMessage, 'File ../../../../etc/passwd does not exist');
    assert.equal(fs.existsSync(path.join(program.folder, 'args')), false);
  });
});
