// A private X server (Xvfb) and a user at it (xdotool): the signing application's windows
// are found by their titles and driven with the mouse and keyboard, as a person would.
import { execFileSync, spawn } from 'node:child_process';

// Starts Xvfb on the first free display; resolves to { display, stop }.
export async function startXvfb() {
  const server = spawn(
    'Xvfb',
    ['-displayfd', '1', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'pipe', 'ignore'] },
  );
  const number = await new Promise((resolve, reject) => {
    let text = '';
    server.stdout.on('data', (data) => {
      text += data;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
    setTimeout(() => reject(new Error('Xvfb did not start')), 10000);
  });
  const exited = new Promise((resolve) => server.once('exit', resolve));
  return {
    display: `:${number}`,
    stop: async () => {
      server.kill('SIGTERM');
      await exited;
    },
  };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class Desktop {
  constructor(display) {
    this.display = display;
  }

  xdotool(...args) {
    return execFileSync('xdotool', args, {
      env: { ...process.env, DISPLAY: this.display },
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    });
  }

  // Visible windows whose title is exactly `title`, newest last.
  windows(title) {
    const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
    try {
      const found = this.xdotool('search', '--onlyvisible', '--name', pattern);
      return found.trim().split('\n').filter(Boolean);
    } catch {
      return []; // xdotool reports "none found" with a failure
    }
  }

  geometry(id) {
    const values = Object.fromEntries(
      this.xdotool('getwindowgeometry', '--shell', id)
        .trim()
        .split('\n')
        .map((line) => line.split('=')),
    );
    return { id, x: +values.X, y: +values.Y, width: +values.WIDTH, height: +values.HEIGHT };
  }

  // The window titled `title` once it is shown (and has kept its size for a moment, so its
  // layout is done).
  async waitForWindow(title, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    let last = null;
    for (;;) {
      const ids = this.windows(title);
      if (ids.length) {
        const now = this.geometry(ids[ids.length - 1]);
        if (last && JSON.stringify(last) === JSON.stringify(now)) return now;
        last = now;
      } else {
        last = null;
      }
      if (Date.now() > deadline) throw new Error(`no window "${title}" appeared`);
      await sleep(150);
    }
  }

  async waitForWindowGone(title, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    while (this.windows(title).length) {
      if (Date.now() > deadline) throw new Error(`window "${title}" stayed`);
      await sleep(100);
    }
  }

  pidOf(window) {
    return +this.xdotool('getwindowpid', window.id).trim();
  }

  click(x, y) {
    this.xdotool('mousemove', '--sync', String(Math.round(x)), String(Math.round(y)), 'click', '1');
  }

  // Drags with the right button in small steps, as a hand does.
  rightDrag([x1, y1], [x2, y2]) {
    const steps = 8;
    const point = (x, y) => [String(Math.round(x)), String(Math.round(y))];
    const moves = [];
    for (let i = 1; i <= steps; i++) {
      const step = point(x1 + ((x2 - x1) * i) / steps, y1 + ((y2 - y1) * i) / steps);
      moves.push('mousemove', ...step, 'sleep', '0.03');
    }
    this.xdotool('mousemove', '--sync', ...point(x1, y1), 'mousedown', '3', 'sleep', '0.05',
      ...moves, 'mouseup', '3');
  }

  type(window, text) {
    this.xdotool('windowfocus', '--sync', window.id);
    this.xdotool('type', '--delay', '30', text);
  }

  key(window, name) {
    this.xdotool('windowfocus', '--sync', window.id);
    this.xdotool('key', name);
  }
}
