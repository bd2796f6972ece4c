// Shared set-up of the browser tests: a private home for the browser and the service, the
// test page on a loopback HTTP server, the service itself and Debian's chromium.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

export const here = path.dirname(fileURLToPath(import.meta.url));
const modulesRoot = process.env.TRANSFER_NODE_MODULES_ROOT ?? here;
const { chromium } = createRequire(path.join(modulesRoot, 'package.json'))('playwright-core');

export const binDir = process.env.VELLORAN_BIN_DIR;
if (!binDir) throw new Error('VELLORAN_BIN_DIR must name the folder of the built programs');
export const daemonPath = path.join(binDir, 'Velloran.Daemon');

// HOME, XDG_* and TMPDIR inside a fresh folder, so neither the browser nor the service
// touches the real home; removed by cleanup().
export function makeHermeticRoot() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'velloran-browser-'));
  const dirs = { home: 'home', run: 'run', data: 'data', config: 'config', cache: 'cache', tmp: 'tmp' };
  for (const [key, name] of Object.entries(dirs)) {
    dirs[key] = path.join(root, name);
    fs.mkdirSync(dirs[key], { mode: 0o700 });
  }
  const env = {
    PATH: process.env.PATH,
    HOME: dirs.home,
    XDG_RUNTIME_DIR: dirs.run,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    TMPDIR: dirs.tmp,
  };
  const hermetic = {
    root,
    env,
    exchangeFolder: path.join(dirs.cache, 'Velloran'),
    logFolder: path.join(dirs.data, 'Velloran', 'Logs'),
    cleanup: () => fs.rmSync(root, { recursive: true, force: true }),
  };
  // Also for the services the browser starts over native messaging.
  seedQuietUpdateReminder(hermetic);
  return hermetic;
}

export function readServiceLog(hermetic) {
  if (!fs.existsSync(hermetic.logFolder)) return '';
  return fs
    .readdirSync(hermetic.logFolder)
    .filter((name) => name.endsWith('.log'))
    .map((name) => fs.readFileSync(path.join(hermetic.logFolder, name), 'utf8'))
    .join('');
}

export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

export async function waitForPort(port, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const connected = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => socket.destroy() || resolve(true));
      socket.once('error', () => resolve(false));
    });
    if (connected) return;
    if (Date.now() > deadline) throw new Error(`nothing listens on ${port}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A reminder state far ahead: a service started by a test never starts the real updater,
// which would reach out to the update host.
export function seedQuietUpdateReminder(hermetic) {
  const folder = path.join(hermetic.env.XDG_DATA_HOME, 'Velloran');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(
    path.join(folder, 'update_state.json'),
    '{"versionCode":0,"remindAfter":"9000-01-01T00:00:00Z","lastChecked":"2026-01-01T00:00:00Z"}',
  );
}

// The service on the WebSocket transport, started from `daemon` (whose folder is where it
// looks for Velloran.GUI). Probing the port would take the single client slot for a
// moment, so readiness is read from the service log instead.
export async function startWebSocketService(hermetic, daemon = daemonPath) {
  const port = await freePort();
  const child = spawn(daemon, [`velloran://start-ws?port=${port}`], {
    env: hermetic.env,
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const deadline = Date.now() + 10000;
  while (!readServiceLog(hermetic).includes(`cổng ${port}`)) {
    if (child.exitCode !== null || Date.now() > deadline) {
      throw new Error('the service did not start its WebSocket server');
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return { port, child, url: `ws://127.0.0.1:${port}/`, exited, stop: () => child.kill('SIGTERM') };
}

// Serves the test page folder on loopback.
export async function servePage() {
  const folder = path.join(here, 'page');
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript' };
  const server = http.createServer((request, response) => {
    const name = path.basename(new URL(request.url, 'http://x').pathname) || 'index.html';
    const file = path.join(folder, name);
    if (!fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[path.extname(name)] ?? 'text/plain' });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// An extension's ID is derived from its public key: the first 128 bits of the key's SHA-256
// written with the letters a-p.
export function extensionId(manifest) {
  const digest = crypto.createHash('sha256').update(Buffer.from(manifest.key, 'base64')).digest();
  return [...digest.subarray(0, 16)]
    .map((b) => String.fromCharCode(97 + (b >> 4)) + String.fromCharCode(97 + (b & 15)))
    .join('');
}

export async function launchBrowser(hermetic, { extensionDir, extraArgs = [] } = {}) {
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  args.push(...extraArgs);
  if (extensionDir) {
    args.push(`--disable-extensions-except=${extensionDir}`, `--load-extension=${extensionDir}`);
  }
  const userDataDir = path.join(hermetic.root, 'profile');
  fs.mkdirSync(userDataDir, { recursive: true });
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: false, // --headless is passed above, exactly as documented for CI
    // The sandbox cannot start as root; everyone else keeps it.
    chromiumSandbox: process.getuid() !== 0,
    ignoreDefaultArgs: ['--disable-extensions'],
    args,
    env: hermetic.env,
    timeout: 30000,
  });
  return { context, userDataDir };
}

// Bytes that look like a PDF and span several 512 KiB chunks.
export function samplePdf(size) {
  const head = Buffer.from('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n', 'latin1');
  const body = crypto.randomBytes(size - head.length);
  return Buffer.concat([head, body]);
}
