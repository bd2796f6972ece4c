// The whole road with everything real: a page in Debian's chromium talks to the service
// over its WebSocket, the service starts the real Velloran.GUI on a private X server, a
// scripted user signs with the certificate on a SoftHSM token, and the page downloads the
// signed PDF, which pdfsig, qpdf and a rendering then check independently.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { binDir, launchBrowser, makeHermeticRoot } from '../../transfer/browser/harness.mjs';
import { Desktop, sleep, startXvfb } from './xdriver.mjs';
import { servePage, signInPage, solidPng, startService } from './signroad.mjs';
import { minimalPdf, readPpm, signatureRects } from './pdfcheck.mjs';

const sourceDir = process.env.VELLORAN_SOURCE_DIR;
const MainTitle = 'Chọn vị trí chữ ký';
const SelectTitle = 'Chọn chứng thư số';
const PreviewTitle = 'Xem lại trang chứa chữ ký';
const PinTitle = 'Nhập mã PIN';
const SuccessTitle = 'Thành công';

// The buttons sit at fixed places of their windows (fixed screen size, fonts and layouts):
// dx from the left (a fraction of the width) or from the right (pixels, negative), dy from
// the bottom.
function at(window, dx, fromBottom) {
  const x = dx < 0 ? window.x + window.width + dx : window.x + window.width * dx;
  return [x, window.y + window.height - fromBottom];
}

// Ended: no such process, or a zombie nobody has reaped yet.
function processGone(pid) {
  try {
    const state = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0];
    return state === 'Z' || state === 'X';
  } catch {
    return true;
  }
}

describe('the signing road with the real application', () => {
  let hermetic, fixture, x, desktop, service, site, browser, page;
  const pdf = minimalPdf('Hop dong so 1');
  const image = solidPng(180, 60, [200, 20, 20]);

  before(async () => {
    hermetic = makeHermeticRoot();
    fixture = path.join(hermetic.root, 'fixture');
    execFileSync('bash', [path.join(sourceDir, 'signing/tests/fixtures/make-fixtures.sh'), fixture], {
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const values = Object.fromEntries(
      fs.readFileSync(path.join(fixture, 'fixture.env'), 'utf8').trim().split('\n').map((l) => {
        const eq = l.indexOf('=');
        return [l.slice(0, eq), l.slice(eq + 1)];
      }),
    );
    fixture = { folder: fixture, ...values };
    // The user's own NSS database is the fixture's, with the token module registered.
    fs.mkdirSync(path.join(hermetic.env.HOME, '.pki'));
    fs.symlinkSync(path.join(fixture.folder, 'nssdb'), path.join(hermetic.env.HOME, '.pki', 'nssdb'));

    x = await startXvfb();
    desktop = new Desktop(x.display);
    Object.assign(hermetic.env, {
      DISPLAY: x.display,
      LANG: 'C.UTF-8',
      QT_QPA_PLATFORM: 'xcb',
      SOFTHSM2_CONF: fixture.SOFTHSM2_CONF,
    });
    service = await startService(hermetic, path.join(binDir, 'Velloran.Daemon'));
    site = await servePage();
    browser = await launchBrowser(hermetic);
    page = await browser.context.newPage();
    await page.goto(`${site.origin}/index.html`);
  });
  after(async () => {
    await browser?.context.close();
    site?.close();
    if (service?.child.exitCode === null) service.child.kill('SIGTERM');
    await service?.exited;
    await x?.stop();
    hermetic?.cleanup();
  });

  // Runs the page's road while `drive` plays the user; a failed drive ends the application
  // so that the page's request comes back.
  async function signWhile(drive) {
    const outcome = signInPage(page, service.url, pdf, image);
    const application = {};
    try {
      const main = await desktop.waitForWindow(MainTitle);
      application.pid = desktop.pidOf(main);
      await drive(main);
    } catch (error) {
      if (application.pid && !processGone(application.pid)) process.kill(application.pid, 'SIGKILL');
      await outcome.catch(() => {});
      throw error;
    }
    return outcome;
  }

  test('a user signs with the token and the page gets the signed PDF', async () => {
    const outcome = await signWhile(async (main) => {
      // A box in the lower middle of the page, dragged with the right button.
      desktop.rightDrag(
        [main.x + main.width * 0.47, main.y + main.height * 0.68],
        [main.x + main.width * 0.63, main.y + main.height * 0.76],
      );
      await sleep(300);
      desktop.click(...at(main, -113, 24)); // Tiếp theo
      const select = await desktop.waitForWindow(SelectTitle);
      desktop.click(...at(select, 0.72, 44)); // Tiếp theo
      const preview = await desktop.waitForWindow(PreviewTitle);
      desktop.click(...at(preview, 0.75, 19)); // Ký
      const pin = await desktop.waitForWindow(PinTitle);
      desktop.type(pin, fixture.TOKEN_PIN);
      desktop.key(pin, 'Return');
      const success = await desktop.waitForWindow(SuccessTitle, 60000);
      desktop.key(success, 'Return');
    });

    assert.equal(outcome.reply.errorCode, 0, JSON.stringify(outcome.reply));
    assert.equal(outcome.result.exitCode, 0, JSON.stringify(outcome.result));
    const signedPath = outcome.result.output.replace(/\r\n$/, '');
    assert.equal(outcome.result.output, `${signedPath}\r\n`);
    assert.equal(path.dirname(signedPath), fs.realpathSync(hermetic.exchangeFolder));
    assert.match(path.basename(signedPath), /^[A-Z0-9]{10}\.pdf$/);
    assert.ok(outcome.signed.equals(fs.readFileSync(signedPath)), 'downloaded bytes differ');
    assert.ok(outcome.signed.subarray(0, pdf.length).equals(pdf), 'not an incremental update');

    const work = fs.mkdtempSync(path.join(hermetic.root, 'check-'));
    const file = path.join(work, 'signed.pdf');
    fs.writeFileSync(file, outcome.signed);
    const pdfsig = execFileSync('pdfsig', ['-nssdir', path.join(fixture.folder, 'verifydb'), file], {
      encoding: 'utf8',
    });
    assert.match(pdfsig, /Signature Validation: Signature is Valid\./, pdfsig);
    assert.match(pdfsig, /Certificate Validation: Certificate is Trusted\./, pdfsig);
    assert.match(pdfsig, /Nguyễn Văn A/, pdfsig);
    execFileSync('qpdf', ['--check', file], { stdio: 'ignore' }); // throws on a damaged file

    // The image is drawn inside the signature's rectangle, and nowhere else.
    const rects = signatureRects(outcome.signed.subarray(pdf.length));
    assert.equal(rects.length, 1, `rectangles: ${JSON.stringify(rects)}`);
    const [left, bottom, right, top] = rects[0];
    // At 72 dpi one pixel is one point.
    execFileSync('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', file, path.join(work, 'page')]);
    const ppm = fs.readdirSync(work).find((name) => name.endsWith('.ppm'));
    const render = readPpm(path.join(work, ppm));
    let inside = 0;
    let outside = 0;
    for (let py = 0; py < render.height; py++) {
      for (let px = 0; px < render.width; px++) {
        const [r, g, b] = render.pixel(px, py);
        if (!(r > 150 && g < 90 && b < 90)) continue;
        const xPt = px + 0.5;
        const yPt = render.height - (py + 0.5);
        const margin = 1.5;
        const inX = xPt >= left - margin && xPt <= right + margin;
        const inY = yPt >= bottom - margin && yPt <= top + margin;
        if (inX && inY) inside++;
        else outside++;
      }
    }
    console.log(`# signature rectangle [${rects[0]}] pt: ${inside} image pixels inside, ${outside} outside`);
    assert.equal(outside, 0, 'red pixels outside the signature rectangle');
    assert.ok(inside > 0.1 * (right - left) * (top - bottom), `only ${inside} red pixels inside`);
    // The rectangle is where the user dragged: the lower middle of the page.
    assert.ok(left > 595 * 0.3 && right < 595 * 0.8, `rect ${rects[0]}`);
    assert.ok(bottom > 842 * 0.1 && top < 842 * 0.5, `rect ${rects[0]}`);
  });

  test('Cancel in the main window answers code 1 and no output', async () => {
    const outcome = await signWhile(async (main) => {
      desktop.click(...at(main, -328, 24)); // Huỷ
    });
    assert.deepEqual(outcome.result, { exitCode: 1, output: '' });
    assert.equal(outcome.signed, null);
  });

  test('while another instance runs the started one answers code 2', async () => {
    const documents = fs.mkdtempSync(path.join(hermetic.root, 'documents-'));
    fs.writeFileSync(path.join(documents, 'first.pdf'), pdf);
    const first = spawn(path.join(binDir, 'Velloran.GUI'), [path.join(documents, 'first.pdf')], {
      env: hermetic.env,
      stdio: 'ignore',
    });
    const firstExited = new Promise((resolve) => first.once('exit', resolve));
    try {
      await desktop.waitForWindow(MainTitle);
      const outcome = await signInPage(page, service.url, pdf, image);
      assert.deepEqual(outcome.result, {
        exitCode: 2,
        output: 'Another instance is already running.\r\n',
      });
      assert.equal(first.exitCode, null, 'the first instance ended');
    } finally {
      first.kill('SIGKILL');
      await firstExited;
    }
  });

  // Last: it ends the service.
  test('killing the service ends the waiting application within about two seconds', async () => {
    const outcome = signInPage(page, service.url, pdf, image).then(
      () => 'answered',
      (error) => error.message,
    );
    const main = await desktop.waitForWindow(MainTitle);
    const application = desktop.pidOf(main);
    assert.equal(fs.readFileSync(`/proc/${application}/stat`, 'utf8').split(') ')[1].split(' ')[1],
      String(service.child.pid), 'the application is not the service\'s child');
    service.child.kill('SIGKILL');
    const killedAt = Date.now();
    while (!processGone(application) && Date.now() - killedAt < 10000) await sleep(20);
    const took = Date.now() - killedAt;
    if (!processGone(application)) process.kill(application, 'SIGKILL');
    assert.ok(took < 10000, 'the application outlived the service');
    console.log(`# the application ended ${took} ms after the service was killed`);
    assert.ok(took < 3000, `took ${took} ms`);
    assert.match(await outcome, /WebSocket closed/);
  });
});
