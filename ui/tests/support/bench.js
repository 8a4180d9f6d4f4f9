// The page's test bench: the page served over loopback with the real content security policy,
// Debian's Chromium driven headless, and a fake bridge built from the backend's command table.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { loadCommandTable } from './command-table.js';
import { installFakeBridge } from './fake-bridge.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiRoot = path.resolve(here, '../..');
export const artifactsDir = path.resolve(uiRoot, '../build/ui-test-artifacts');

export const commandTable = loadCommandTable();

// How long any wait of the bench waits for a state: far above what any of them needs on a loaded
// machine, so that a state that never comes fails its test instead of hanging the file.
export const WAIT_LIMIT_MS = 60_000;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// What the shell embeds: every file under ui/ except tests, benchmarks, dependencies, dotfiles
// and notes.
export function isEmbedded(relative) {
  const parts = relative.split('/');
  if (parts.some((part) => part.startsWith('.'))) return false;
  if (['tests', 'bench', 'node_modules'].includes(parts[0])) return false;
  if (['package.json', 'package-lock.json'].includes(relative) || relative.endsWith('.md')) return false;
  return true;
}

// The checks read where things are drawn, never their pixels: a dialog's backdrop is drawn without
// its blur, which headless Chromium's software compositor redraws over the whole window at every
// frame the page changes (a quarter of a second each at 1920×1080). Nothing else changes: the
// backdrop is fixed to the window, so its descendants' boxes stay where they were.
const UNBLURRED = '\n.modal-backdrop { backdrop-filter: none !important; }\n';

export function startServer() {
  const shellPolicy = commandTable.contentSecurityPolicy;
  // Outside the shell the page may be served by the local copy service, which lets it reach
  // its own origin; everything else in the policy stays the shell's.
  const servicePolicy = shellPolicy.replace("connect-src 'none'", "connect-src 'self'");
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const csp = url.searchParams.get('policy') === 'service' ? servicePolicy : shellPolicy;
    const relative = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.resolve(uiRoot, relative);
    if (!file.startsWith(`${uiRoot}${path.sep}`) || !isEmbedded(relative) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404, { 'Content-Security-Policy': csp });
      response.end();
      return;
    }
    // The files do not change during a run: a page loaded again takes its scripts and styles from
    // the browser's cache, as the shell's page takes them from memory, and only the document anew.
    response.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': csp,
      'Cache-Control': relative === 'index.html' ? 'no-store' : 'private, max-age=86400',
    });
    response.end(relative === 'styles.css' ? `${fs.readFileSync(file, 'utf8')}${UNBLURRED}` : fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, base: `http://127.0.0.1:${server.address().port}` }));
  });
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.HB_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run',
    ],
  });
}

// A backend that answers start-up like a fresh installation.
export function healthyBackend() {
  return {
    get_device_info: { value: { id: 'dev-local', displayName: 'Studio', os: 'linux', fingerprint: 'ab12' } },
    get_receive_folder: { value: '/home/user/Downloads/Halcyonbay Received' },
    select_receive_folder_destination: { value: '/home/user/Downloads/Halcyonbay Received' },
    get_app_version: { value: '0.15.1' },
    get_power_status: { value: { enabled: false, active: false } },
    get_network_status: { value: { enabled: false, expiresAt: null, reason: 'Sharing starts off.' } },
    get_paired_devices: { value: [] },
    get_discovered_devices: { value: [] },
    get_connected_devices: { value: [] },
    get_pending_incoming_transfers: { value: [] },
    get_scheduled_transfers: { value: [] },
    get_transfer_history: { value: [] },
    get_identity_error: { value: null },
    get_approved_destinations: {
      value: [{ id: 'default', name: 'Halcyonbay Received', isDefault: true, enabled: true, browseEnabled: false, allowedPeerIds: [] }],
    },
  };
}

// Runs first in every page: records policy violations and defines the bridge global lazily from
// the latest configuration, so one page can be reused with another configuration after a load.
function installBenchHooks({ table }, installFakeBridge) {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  // Every notice shown, in order, with its text as it appeared (as assistive technology reads it:
  // a shortened copy drawn for the eye is left out): a test reads what the page said however long
  // ago, not what is still on screen.
  window.__toasts = [];
  const spoken = (node) => {
    const copy = node.cloneNode(true);
    for (const hidden of copy.querySelectorAll('[aria-hidden="true"]')) hidden.remove();
    return copy.textContent;
  };
  const noticed = (records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.classList?.contains('toast')) window.__toasts.push(spoken(node));
      }
    }
  };
  const notices = new MutationObserver(noticed);
  notices.observe(document, { childList: true, subtree: true });
  document.addEventListener('DOMContentLoaded', () => {
    noticed(notices.takeRecords());
    notices.disconnect();
    for (const stack of document.querySelectorAll('.toast-stack')) notices.observe(stack, { childList: true });
  });
  let bridge;
  let built = false;
  Object.defineProperty(window, '__HALCYONBAY__', {
    configurable: true,
    get() {
      if (built) return bridge;
      built = true;
      const config = window.__benchConfig;
      if (sessionStorage.getItem('__seed') !== config.seedId) {
        sessionStorage.setItem('__seed', config.seedId);
        localStorage.clear();
        for (const [key, value] of Object.entries(config.storage)) localStorage.setItem(key, value);
      }
      if (config.desktop) installFakeBridge({ table, responses: config.responses });
      return bridge;
    },
    set(value) {
      bridge = value;
    },
  });
}

let seeds = 0;

// The page's viewport in a window of `size` zoomed to `zoom`, as Chromium zooms a page: the window
// divided by the zoom, in CSS pixels, each drawn as `zoom` device pixels.
export const zoomed = ({ width, height }, zoom = 1) => ({ width: Math.floor(width / zoom), height: Math.floor(height / zoom) });

// The bench for one test file: one server and one browser; one page reused across tests (each
// open loads it afresh with its own store and backend), and fresh pages where a fake clock or a
// second window is needed.
export class Bench {
  async start() {
    ({ server: this.server, base: this.base } = await startServer());
    this.browser = await launchBrowser();
    return this;
  }

  async stop() {
    await this.browser?.close();
    await new Promise((resolve) => this.server?.close(resolve));
  }

  async newPage({ viewport, clock, zoom = 1 } = {}) {
    const context = await this.browser.newContext({
      viewport: zoomed(viewport ?? { width: 1320, height: 860 }, zoom), deviceScaleFactor: zoom, acceptDownloads: true,
    });
    const page = await context.newPage();
    // Every wait is for a state, bounded far above its need: a loaded machine makes it slower,
    // never makes it fail, and a state that never comes fails the test saying what it waited for.
    page.setDefaultTimeout(WAIT_LIMIT_MS);
    page.setDefaultNavigationTimeout(WAIT_LIMIT_MS);
    page.errors = [];
    page.on('pageerror', (error) => page.errors.push(String(error)));
    page.on('console', (message) => {
      if (message.type() === 'error' && /Content Security Policy|Refused to/.test(message.text())) page.errors.push(message.text());
    });
    if (clock !== undefined) {
      // Paused: time moves only when a test runs the clock.
      await page.clock.install({ time: clock - 60000 });
      await page.clock.pauseAt(clock);
    }
    await page.addInitScript({
      content: `(${installBenchHooks})(${JSON.stringify({ table: commandTable })}, ${installFakeBridge});`,
    });
    return page;
  }

  // Opens the page. desktop: with the fake bridge; responses: overrides of healthyBackend();
  // storage: local storage before the page's module runs; clock: a fresh page with fake timers
  // from that time; fresh: a page of its own; viewport: the window's size, zoom: the page's zoom
  // in it (a page of its own where it is not 1; zoomed).
  // service: served as the local copy service would serve it (it may call its own origin).
  async open({ desktop = true, responses = {}, storage = {}, hash = '', clock, viewport, zoom = 1, fresh = false, waitStarted = true, service = false } = {}) {
    let page;
    const shared = clock === undefined && !fresh && zoom === 1;
    if (shared && this.shared && !this.shared.isClosed()) {
      page = this.shared;
      page.removeAllListeners('dialog'); // a previous test's answers to prompts
      await page.unrouteAll({ behavior: 'ignoreErrors' }); // and its fake services
      await page.setViewportSize(viewport ?? { width: 1320, height: 860 });
    } else {
      page = await this.newPage({ viewport, clock, zoom });
      if (shared) this.shared = page;
    }
    page.errors = [];
    page.reused = page === this.shared;
    seeds += 1;
    const config = {
      desktop,
      seedId: `seed-${seeds}`,
      responses: { ...healthyBackend(), ...responses },
      storage: Object.fromEntries(Object.entries(storage).map(([key, value]) => [key, typeof value === 'string' ? value : JSON.stringify(value)])),
    };
    // One configuration at a time: a reused page runs none of its earlier tests' scripts.
    await page.benchConfig?.dispose();
    page.benchConfig = await page.addInitScript((value) => {
      window.__benchConfig = value;
    }, config);
    await page.goto(`${this.base}/index.html?load=${seeds}${service ? '&policy=service' : ''}${hash}`);
    if (waitStarted) await waitStarted_(page, clock !== undefined);
    return page;
  }
}

async function waitStarted_(page, fakeClock) {
  const what = 'the page to start (html[data-started="true"])';
  if (!fakeClock) {
    await page.waitForFunction(() => document.documentElement.dataset.started === 'true', null, { polling: 10 })
      .catch((error) => assert.fail(`${error.message.split('\n')[0]}: waited for ${what}`));
    return;
  }
  // The page's clock moves only when the test runs it: run it in small steps until started.
  const waiting = waitLimit(what);
  while (!(await page.evaluate(() => document.documentElement.dataset.started === 'true'))) {
    waiting();
    await page.clock.runFor(10);
  }
}

export const bridge = (page, fn, arg) => page.evaluate(fn, arg);
export const calls = (page) => page.evaluate(() => window.__bench.calls);
export const callNames = (page) => page.evaluate(() => window.__bench.names());
export const countOf = (page, name) => page.evaluate((n) => window.__bench.count(n), name);
export const respond = (page, more) => page.evaluate((m) => window.__bench.set(m), more);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__bench.emit(e, p), [event, payload ?? null]);
// The notices shown since the page loaded, oldest first, whether or not they are still shown.
export const toasts = (page) => page.evaluate(() => window.__toasts.slice());
export const lastToast = async (page) => (await toasts(page)).at(-1);
export const lastCall = async (page, name) => (await calls(page)).filter((call) => call.command === name).at(-1)?.args;
export const clearCalls = (page) => page.evaluate(() => window.__bench.clearCalls());
export const settle = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));

// A wait's bound: the function returned fails, saying what was awaited, once the limit has passed.
function waitLimit(what) {
  const end = Date.now() + WAIT_LIMIT_MS;
  return () => {
    if (Date.now() > end) assert.fail(`waited ${WAIT_LIMIT_MS / 1000} s for ${what}`);
  };
}

// Waits until a check (on either side of the bridge) holds. What it waits for, when not said, is
// the check's own text.
export async function until(check, what = `${check}`) {
  const waiting = waitLimit(what);
  while (!(await check())) {
    waiting();
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Lets pending promises run (under a fake clock too).
export async function flush(page) {
  for (let i = 0; i < 5; i += 1) await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
}

// What must hold after every page: no policy violation, no uncaught error, no call the backend
// would refuse.
export async function assertClean(page) {
  const { violations, drift } = await page.evaluate(() => ({
    violations: window.__violations ?? [],
    drift: window.__bench?.drift ?? [],
  }));
  assert.deepEqual(violations, [], 'content security policy violations');
  assert.deepEqual(page.errors, [], 'page errors');
  assert.deepEqual(drift, [], 'calls the backend would refuse');
}

// Checks the page and closes it unless it is the file's shared page.
export async function closePage(page) {
  await assertClean(page);
  if (!page.reused) await page.context().close();
}

export async function screenshot(page, name, { fullPage = true } = {}) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir, `${name}.png`), fullPage });
}

export async function injectAxe(page) {
  await page.evaluate(fs.readFileSync(path.join(uiRoot, 'node_modules/axe-core/axe.min.js'), 'utf8'));
}

export async function runAxe(page, label) {
  await injectAxe(page);
  // Colours are judged at rest, not halfway through a dialog's fade-in or a notice's fade: a
  // transition already running when motion is turned off is ended first.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const result = await page.evaluate(() => {
    for (const animation of document.getAnimations()) {
      try {
        animation.finish();
      } catch {
        // an endless animation has no end to jump to
      }
    }
    return window.axe.run(document, { resultTypes: ['violations'] });
  });
  const summary = result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  assert.deepEqual(summary, [], `accessibility problems in ${label}`);
}
