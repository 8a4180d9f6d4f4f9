// One walk that checks the rules everywhere. From a seed it draws a window size (980×680, the
// window's least, to 1920×1080) and a zoom (100 % to 200 %), then a sequence of what the world does
// (notices of each kind; incoming transfers and destination requests arriving, renewed, withdrawn,
// answered elsewhere and expiring; reads refused and recovered; devices and the queue changing;
// pairing requests; time passing, on the page's paused clock) interleaved with what a user does
// (resting and moving the pointer, clicking; keys pressed once, twice or held, Tab; views and
// dialogs opened, changed and closed; scrolling), and after every step checks the rules of
// walk-rules.js: (a) the control under a resting pointer stays, (b) every call that acts was aimed
// at by the user, (c) the user's dialog is theirs, (d) failures and requests stay reachable,
// (e) no notice covers a dialog or a control, (f) the keyboard is on something visible, and in
// view wherever it moved.
//
// A broken rule fails the seed with the steps that reproduce it, cut down to those needed, and the
// command that runs them again. CI runs the seeds below; to run others (a walk is a test of its
// own, so the runner's bound, 15 minutes without a test ending, holds for any number of seeds):
//   HB_WALK_SEEDS=1234 npm test -- tests/walk.test.js        one seed (HB_WALK_STEPS=3,7,12: only those steps)
//   HB_WALK_SEEDS=1-300 npm test -- tests/walk.test.js       many; split into up to three ranges run side by side
// HB_WALK_SHRINK=0 reports a failure without cutting its steps down (quicker over many seeds);
// HB_WALK_TRACE=1 prints each step with the dialog, the keyboard's place and the control under the
// pointer after it. A failing walk's last view is saved as build/ui-test-artifacts/walk-seed-<seed>.png.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, closePage, launchBrowser, screenshot, startServer } from './support/bench.js';
import { longPath } from './support/notice-walk.js';
import { Rules, aimOf, lookAt } from './support/walk-rules.js';
import { initialWorld, walkWorld } from './support/walk-world.js';

// About two minutes of the test command on two cores. Seeds 2, 33 and 36 catch an arriving notice
// left out of view beside kept empty places, a read problem drawn above the rows the pointer rests
// on, and the user's dialog not brought back after a waiting request.
const CI_SEEDS = '1-16,33,36';
const STEPS = 50;
const CLOCK = Date.parse('2026-05-01T10:00:00Z');
const WINDOWS = [[980, 680], [1280, 800], [1920, 1080]];
const ZOOMS = [1, 1.1, 1.25, 1.5, 1.75, 2];

// The bench's server, and a browser that scrolls at once, by key and by wheel, rather than
// animating a scroll on its own clock into the next step.
const bench = new Bench();
before(async () => {
  ({ server: bench.server, base: bench.base } = await startServer());
  bench.browser = await launchBrowser(['--disable-smooth-scrolling']);
});
after(() => bench.stop());

// "1-3,7" → [1, 2, 3, 7].
const numbers = (text) => String(text).split(',').filter(Boolean).flatMap((part) => {
  const [from, to = from] = part.split('-').map(Number);
  return Array.from({ length: to - from + 1 }, (_, i) => from + i);
});

// A seedable generator (mulberry32): the same seed, the same walk.
function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const USER_STEPS = { rest: 5, 'point anywhere': 1, click: 3, 'move and click': 2, key: 4, view: 2, open: 2.5, change: 2, 'close dialog': 1.5, scroll: 1 };
const WORLD_STEPS = {
  info: 1.5, failure: 1.5, 'same failure': 0.5, 'lasting notice': 0.3, 'incoming request': 1.5, 'incoming renewed': 0.5,
  'incoming withdrawn': 0.5, 'incoming decided elsewhere': 0.3, 'incoming expires': 0.4, 'destination request': 1.5,
  'destination expires': 0.4, refuse: 2.5, recover: 1.5, 'devices change': 1, 'queue changes': 1, 'pairing request': 0.4, time: 2,
};
const KINDS = [...Object.entries(USER_STEPS).map(([kind, weight]) => [kind, weight, true]), ...Object.entries(WORLD_STEPS).map(([kind, weight]) => [kind, weight, false])];
const TOTAL = KINDS.reduce((sum, [, weight]) => sum + weight, 0);

// The walk a seed draws: its window, its zoom and its steps, each with numbers for its choices.
function plan(seed) {
  const random = generator(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const size = random() < 0.4 ? pick(WINDOWS) : [980 + Math.floor(random() * 941), 680 + Math.floor(random() * 401)];
  const zoom = pick(ZOOMS);
  const steps = Array.from({ length: STEPS }, () => {
    let at = random() * TOTAL;
    const [kind, , user] = KINDS.find(([, weight]) => (at -= weight) < 0) ?? KINDS[0];
    return { kind, user, r: [random(), random(), random()] };
  });
  return { seed, size, zoom, steps };
}

const choose = (list, r) => list[Math.min(list.length - 1, Math.floor(r * list.length))];

// What a user does. Each acts through the real pointer and keyboard and returns what it did in
// words, or null where it finds nothing to do; `press` notes each press's aim before it acts.
const USER = {
  async rest(walk, r) {
    const control = walk.pickControl(r);
    if (!control) return null;
    await walk.move(control.x, control.y);
    return `rests the pointer on ${control.name}`;
  },
  async 'point anywhere'(walk, r) {
    const { w, h } = walk.look.viewport;
    await walk.move(Math.floor(r[0] * w), Math.floor(r[1] * h));
    const there = await walk.page.evaluate((at) => window.__walkAim(at), walk.pointer);
    return `rests the pointer at (${walk.pointer.x}, ${walk.pointer.y}), on ${there.what}`;
  },
  async click(walk) {
    if (!walk.pointer) return null;
    const aim = await walk.press(true);
    await walk.page.mouse.down();
    await walk.page.mouse.up();
    return `clicks where the pointer rests, on ${aim.what}`;
  },
  async 'move and click'(walk, r) {
    const control = walk.pickControl(r);
    if (!control) return null;
    await walk.clickAt(control.x, control.y);
    return `clicks ${control.name}`;
  },
  async key(walk, r) {
    const key = choose(['Tab', 'Tab', 'Shift+Tab', 'Enter', 'Space', 'Escape'], r[0]);
    const how = choose(['once', 'once', 'twice', 'held'], r[1]);
    const aim = await walk.press(false, key);
    walk.tabbed = key.endsWith('Tab');
    const { keyboard } = walk.page;
    if (how === 'held') {
      const keys = key.split('+');
      for (const each of keys) await keyboard.down(each);
      await walk.settle(500);
      for (let repeat = 0; repeat < 3; repeat += 1) {
        await keyboard.down(keys.at(-1));
        await walk.settle(35);
      }
      for (const each of keys.reverse()) await keyboard.up(each);
    } else {
      await keyboard.press(key);
      if (how === 'twice') {
        await walk.settle(120);
        await keyboard.press(key);
      }
    }
    return `presses ${key} ${how === 'held' ? 'and holds it' : how} on ${aim.what}`;
  },
  async view(walk, r) {
    const view = choose(['transfer', 'queue', 'queue', 'schedule', 'activity', 'connections', 'connections'], r[0]);
    const aim = await walk.clickOn(`.nav-list [data-view="${view}"]`);
    if (!aim) return null;
    return aim.names.includes(view) ? `opens the ${view} view` : `clicks the ${view} view's button, on ${aim.what} in front of it`;
  },
  // Stopped on the way (nothing to review, a button disabled), it says how far it went.
  async open(walk, r) {
    if (walk.look.dialog) return null;
    const [name, steps] = choose(OPENERS, r[0]);
    for (const [done, step] of steps.entries()) {
      if (!(await step(walk, r[1]))) return done === 0 ? null : `sets out to open "${name}", and stops after ${done} of its ${steps.length} clicks`;
    }
    return `opens "${name}"`;
  },
  async change(walk, r) {
    const field = await walk.page.evaluate((at) => {
      const fields = [...document.querySelectorAll('#modal-content :is(input, select, textarea)')]
        .filter((element) => !element.disabled && element.getClientRects().length > 0 && !element.closest('[inert]'));
      const element = fields[Math.min(fields.length - 1, Math.floor(at * fields.length))];
      if (!element) return null;
      const target = ['radio', 'checkbox'].includes(element.type) ? element.closest('label') ?? element : element;
      target.scrollIntoView({ block: 'nearest' });
      const b = target.getBoundingClientRect();
      return { type: element.type, name: element.id || element.name || element.type, x: Math.round(b.left + Math.min(12, b.width / 2)), y: Math.round(b.top + b.height / 2) };
    }, r[0]);
    if (!field) return null;
    await walk.clickAt(field.x, field.y);
    if (!['radio', 'checkbox', 'select-one'].includes(field.type)) await walk.page.keyboard.type(field.type === 'datetime-local' ? '1' : 'Walk 7');
    return `changes ${field.name} (${field.type}) in "${walk.look.dialog?.title}"`;
  },
  async 'close dialog'(walk, r) {
    if (!walk.look.dialog) return null;
    const how = choose(['Escape', '×', 'its Cancel'], r[0]);
    if (how === 'Escape') {
      await walk.press(false, 'Escape');
      await walk.page.keyboard.press('Escape');
    } else if (!(await walk.clickOn(how === '×' ? '#modal-close' : '#modal-content .dialog-actions :is([data-close-modal], .ghost)'))) {
      return null;
    }
    return `closes "${walk.look.dialog.title}" with ${how}`;
  },
  // As a wheel under the pointer scrolls: what scrolls there, the page else.
  async scroll(walk, r) {
    if (!walk.pointer) await walk.move(Math.floor(walk.look.viewport.w / 2), Math.floor(walk.look.viewport.h / 2));
    const by = Math.round((r[0] - 0.5) * 1200);
    const what = await walk.page.evaluate(([{ x, y }, top]) => {
      let element = document.elementFromPoint(x, y);
      while (element && element !== document.documentElement && !(['auto', 'scroll'].includes(getComputedStyle(element).overflowY) && element.scrollHeight > element.clientHeight)) element = element.parentElement;
      const own = element && element !== document.documentElement;
      // Over a dialog's backdrop nothing scrolls.
      if (!own && document.querySelector('#modal-backdrop.open')) return null;
      const scroller = own ? element : document.scrollingElement;
      scroller.scrollBy({ top, behavior: 'instant' });
      return own ? `#${scroller.id || scroller.className}` : 'the page';
    }, [walk.pointer, by]);
    if (!what) return null;
    return `scrolls ${what} by ${by} px at (${walk.pointer.x}, ${walk.pointer.y})`;
  },
};

// The dialogs a user opens, each the way the user does.
const go = (view) => (walk) => walk.clickOn(`.nav-list [data-view="${view}"]`);
const on = (selector) => (walk) => walk.clickOn(selector);
const onNth = (selector) => (walk, r) => walk.clickOn(selector, r);
const chooseFiles = [go('transfer'), on('#choose-source'), on('[data-source-kind="files"]')];
const OPENERS = [
  ['If a file already exists', [go('transfer'), on('#conflict-rule-button')]],
  ['Connection settings', [go('connections'), onNth('#active-list [data-connection-menu]'), on('#connection-menu [role="menuitem"]:first-child')]],
  ['Forget this device?', [go('connections'), onNth('#active-list [data-connection-menu]'), on('#connection-menu [role="menuitem"]:last-child')]],
  ['Pair or reconnect a device', [go('connections'), on('#connect-device')]],
  ['Schedule this transfer', [...chooseFiles, on('#schedule-button')]],
  ['Send securely', [...chooseFiles, on('#transfer-button')]],
  ['Review request', [go('queue'), onNth('#queue-list [data-action="review"]')]],
  ['Transfer details', [go('activity'), onNth('#activity-list [data-action="details"]')]],
];

// One walk in one page: its steps, or only some of them (`only`, their indices), checked after each.
class Walk {
  constructor(page, rules) {
    this.page = page;
    this.rules = rules;
    this.pointer = null;
    this.aims = [];
  }

  // Lets what was set off run its course on the page's clock (its promises run between timers).
  async settle(ms = 250) {
    await this.page.clock.runFor(ms);
  }

  // A key's scroll is done on the compositor, a moment after the key: a key step ends once every
  // scroll stood still for two looks 30 ms apart (at most 300 looks).
  async stillScrolls() {
    const scrolls = () => this.page.evaluate(() => [document.scrollingElement, ...document.querySelectorAll('#modal-dialog, #notice-list')].map((element) => element.scrollTop).join());
    let was = await scrolls();
    for (let look = 0, still = 0; look < 300; look += 1) {
      await new Promise((resolve) => setTimeout(resolve, 30));
      const now = await scrolls();
      still = now === was ? still + 1 : 0;
      if (still === 2) return;
      was = now;
    }
    throw new Error('the page kept scrolling for 9 s after a step');
  }

  // What the page shows now, the world's things, and the calls made since the last look. What is
  // seen is a drawn frame: what the page sets right before drawing (what the resting pointer is on,
  // put back where it was) is done.
  async see() {
    await this.page.evaluate(() => new Promise((resolve) => {
      const watch = new ResizeObserver(() => {
        watch.disconnect();
        resolve();
      });
      watch.observe(document.body);
    }));
    ({ look: this.look, things: this.things, calls: this.calls } = await this.page.evaluate((pointer) => ({
      look: window.__walkLook(pointer), things: window.__walk.things(), calls: window.__bench.calls.splice(0),
    }), this.pointer));
  }

  // A control the pointer can reach now: most often one of the dialog or menu in front, else often
  // a notice's, or one of a list's rows (whose key names its item), where things move the most.
  pickControl(r) {
    const reachable = this.look.controls.filter((control) => control.pointable);
    const front = reachable.filter((control) => control.layer === (this.look.menu ? 'menu' : this.look.dialog ? 'dialog' : 'none'));
    const notices = reachable.filter((control) => control.layer === 'notices');
    const rows = reachable.filter((control) => control.layer === 'frame' && /^[a-z-]+:[^:]+$/.test(control.name) && !control.name.startsWith('view:'));
    let from = reachable;
    if (front.length > 0 && r[0] < 0.75) from = front;
    else if (notices.length > 0 && r[2] < 0.2) from = notices;
    else if (rows.length > 0 && r[2] < 0.6) from = rows;
    return choose(from, r[1]);
  }

  async move(x, y) {
    this.pointer = { x: Math.round(x), y: Math.round(y) };
    await this.page.mouse.move(this.pointer.x, this.pointer.y, { steps: 2 });
  }

  // Notes what a press aims at: where the pointer rests, or the keyboard's place.
  // `key`: the key pressed, where it is one.
  async press(pointer, key = null) {
    const aim = { ...(await this.page.evaluate((at) => window.__walkAim(at), pointer ? this.pointer : null)), key };
    this.aims.push(aim);
    return aim;
  }

  async clickAt(x, y) {
    await this.move(x, y);
    const aim = await this.press(true);
    await this.page.mouse.down();
    await this.page.mouse.up();
    await this.settle(50);
    return aim;
  }

  // Clicks the control a selector finds (the one at `r` among them), brought into view where it is
  // drawn: what the click landed on, or null if there is none.
  async clickOn(selector, r = 0) {
    const at = await this.page.evaluate(([s, at]) => {
      const found = [...document.querySelectorAll(s)].filter((element) => element.getClientRects().length > 0 && !element.disabled);
      const element = found[Math.min(found.length - 1, Math.floor(at * found.length))];
      if (!element) return null;
      element.scrollIntoView({ block: 'nearest' });
      const b = element.getBoundingClientRect();
      return [b.left + b.width / 2, b.top + b.height / 2];
    }, [selector, r]);
    return at && this.clickAt(...at);
  }

  async world(kind, r) {
    if (kind === 'time') {
      const ms = Math.round(200 + r[0] * 6000);
      await this.page.clock.runFor(ms);
      return `${(ms / 1000).toFixed(1)} s pass`;
    }
    if (kind.endsWith('expires')) {
      const due = await this.page.evaluate((k) => window.__walk.expiry(k), kind.startsWith('incoming') ? 'incoming' : 'destination');
      if (due === null) return null;
      const now = await this.page.evaluate(() => Date.now());
      await this.page.clock.fastForward(Math.max(0, due * 1000 - now));
    }
    return this.page.evaluate(([k, numbers]) => window.__walk.step(k, numbers), [kind, r]);
  }

  // Runs one step; returns what it did in words (null: nothing to do) and the rules it broke.
  async step({ kind, user, r }) {
    this.aims = [];
    const before = this.look;
    const thingsBefore = this.things;
    const errors = this.page.errors.length;
    const said = user ? await USER[kind](this, r) : await this.world(kind, r);
    // A step that found nothing to do lets no time pass: the steps printed for a failure, which
    // leave it out, then do what the walk did.
    if (said === null) return { said, broken: [] };
    await this.settle();
    if (kind === 'key') await this.stillScrolls();
    await this.see();
    const last = this.aims.at(-1);
    const facts = {
      user,
      pointerClick: ['click', 'move and click', 'view', 'open', 'change', 'close dialog'].includes(kind) && Boolean(last) && this.pointer !== null,
      clickedFocusable: Boolean(last?.control),
      tabbed: kind === 'key' && this.tabbed,
    };
    const broken = said === null ? [] : this.rules.check(before, this.look, facts, this.aims, thingsBefore, this.things, this.calls);
    for (const error of this.page.errors.slice(errors)) broken.push(`(!) the page threw: ${error}`);
    return { said: said && `${user ? 'user' : 'world'}: ${said}`, broken };
  }
}

const zoomText = (zoom) => `${Math.round(zoom * 100)} %`;

// Runs a seed's walk (or the steps `only` of it) in a page of its own: the first step that breaks a
// rule, with the steps done before it, or none.
async function walk({ seed, size, zoom, steps }, only = null) {
  const [width, height] = size;
  const world = initialWorld(Math.floor(CLOCK / 1000));
  const startUp = walkWorld(world, longPath, () => CLOCK);
  const responses = Object.fromEntries(['get_network_status', 'get_paired_devices', 'get_discovered_devices', 'get_connected_devices', 'get_scheduled_transfers', 'get_paused_transfers', 'get_pending_incoming_transfers', 'get_transfer_history', 'get_remote_destinations']
    .map((command) => [command, startUp.answer(command, {})]));
  const page = await bench.open({ viewport: { width, height }, zoom, clock: CLOCK, responses });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.evaluate(`window.__walk = (${walkWorld})(${JSON.stringify(world)}, ${longPath}); window.__walk.install();
window.__walkLook = ${lookAt}; window.__walkAim = ${aimOf};`);
  const run = new Walk(page, new Rules());
  await run.settle();
  await run.see();
  const done = [];
  let failure = null;
  for (const [index, step] of steps.entries()) {
    if (only && !only.includes(index)) continue;
    const { said, broken } = await run.step(step);
    if (said) done.push({ index, said });
    if (said && process.env.HB_WALK_TRACE) {
      const { dialog, focus, under } = run.look;
      console.log(`${index}. ${said}\n    dialog: ${dialog ? `"${dialog.title}" ${JSON.stringify(dialog.values)} scrolled ${dialog.scroll} waiting: ${dialog.waiting}` : 'none'}; keyboard: ${focus.on ?? 'nothing'}${focus.visible === false ? ' (not visible)' : ''}; under the pointer: ${under?.name ?? 'nothing'}`);
    }
    if (broken.length > 0) {
      failure = { index, broken, said };
      break;
    }
  }
  if (failure && (!only || process.env.HB_WALK_TRACE)) await screenshot(page, `walk-seed-${seed}`, { fullPage: false });
  if (failure) await page.context().close();
  else await closePage(page);
  return { done, failure };
}

const sameFault = (a, b) => a && b && a.broken[0].split(' ').slice(0, 3).join(' ') === b.broken[0].split(' ').slice(0, 3).join(' ');

// Cuts a failing walk down to steps it cannot lose and still break the same rule: whole runs of
// steps first, then one at a time, at most 60 walks.
async function shrink(drawn, found) {
  let kept = found.done.map((step) => step.index);
  let best = found;
  let tries = 0;
  for (let chunk = Math.ceil(kept.length / 2); chunk >= 1 && tries < 60; chunk = chunk === 1 ? 0 : Math.ceil(chunk / 2)) {
    for (let start = 0; start < kept.length - 1 && tries < 60;) {
      const last = kept.at(-1);
      const trial = kept.filter((index, at) => index === last || at < start || at >= start + chunk);
      if (trial.length === kept.length) break;
      tries += 1;
      const result = await walk(drawn, trial);
      if (sameFault(result.failure, found.failure)) {
        kept = result.done.map((step) => step.index);
        best = result;
      } else {
        start += chunk;
      }
    }
  }
  return best;
}

function report(drawn, found, cut) {
  const { seed, size, zoom } = drawn;
  const lines = [
    `walk seed ${seed} at ${size[0]}×${size[1]}, zoom ${zoomText(zoom)}: step ${found.failure.index} broke a rule`,
    ...found.failure.broken.map((sentence) => `  ${sentence}`),
    `steps that reproduce it (HB_WALK_SEEDS=${seed} HB_WALK_STEPS=${cut.done.map((step) => step.index).join(',')} npm test -- tests/walk.test.js):`,
    ...cut.done.map((step) => `  ${step.index}. ${step.said}`),
    ...(cut.failure.broken[0] === found.failure.broken[0] ? [] : [`  and then: ${cut.failure.broken.join('; ')}`]),
    `the whole walk: HB_WALK_SEEDS=${seed} npm test -- tests/walk.test.js`,
  ];
  return lines.join('\n');
}

// The rules themselves, on looks made by hand: what the world may do to what the user has, and
// what it may not, each as the walks that found it met it.
describe('the rules tell what the world may do from what it may not', () => {
  const room = { x: 500, y: 400, w: 410, h: 100 };
  const look = (over = {}) => ({
    view: 'transfer-view', controls: [], under: null, menu: null, dialog: null, notices: [], places: [], covered: [], overDialog: [],
    noticeRoom: { box: room, seen: true, overfull: false, givenWay: false, opened: false },
    pointed: false, pointer: null, focus: { on: 'modal-title', visible: true, inView: true }, viewport: { w: 1280, h: 800 }, ...over,
  });
  const dialog = (title, values = [], waiting = null) => ({ title, values, scroll: 0, text: title, waiting, box: { x: 100, y: 100, w: 500, h: 400 } });
  const laptopAsked = dialog('Laptop requested a destination', [false]);
  const laptopAsks = dialog('Laptop requested a destination', [true], '1 request waiting');
  const atlasAsks = dialog('Atlas requested a destination', [false], '1 request waiting');
  const incoming = dialog('Allow this incoming transfer?', [], '1 request waiting');
  // The folder request's place of its own, beside its device.
  const reviewLaptop = ['Review request Laptop asks for a destination folder'];
  const asking = (token) => ({ token, ids: [`dr-${token}`], request: 'destination' });
  const notice = (title, order, seen, y) => ({ title, detail: '', failure: true, leaving: false, order, seen, reachable: true, box: { x: 504, y, w: 402, h: 74 } });
  const user = { user: true };
  const world = { user: false };
  const waitingControl = { names: ['dialog-waiting'], waitingControl: true, text: '', what: 'dialog-waiting' };
  const escape = { names: ['modal-title'], key: 'Escape', text: '', what: 'modal-title' };
  // Each: what it shows, then the steps [who, aim, look after, the world's things after], and the
  // rules broken, by letter, after each step.
  const CASES = [
    {
      what: 'a changed folder request expires and its device asks again: its dialog went with the request',
      start: look({ dialog: laptopAsked }),
      steps: [
        [user, null, look({ dialog: laptopAsks }), [asking('Laptop')], []],
        [world, null, look({ dialog: incoming }), [], []],
        [world, null, look({ dialog: incoming }), [asking('Laptop')], []],
      ],
    },
    {
      what: 'a changed folder request replaced while it still asks is the fault it was',
      start: look({ dialog: laptopAsked }),
      steps: [
        [user, null, look({ dialog: laptopAsks }), [asking('Laptop')], []],
        [world, null, look({ dialog: incoming }), [asking('Laptop')], ['c']],
      ],
    },
    {
      what: 'two requests cycled by the count, one closed with Escape: the other comes back, and nothing more is owed',
      start: look({ dialog: laptopAsked }),
      steps: [
        [user, null, look({ dialog: laptopAsks }), [asking('Laptop'), asking('Atlas')], []],
        [user, waitingControl, look({ dialog: atlasAsks }), [asking('Laptop'), asking('Atlas')], []],
        [user, waitingControl, look({ dialog: laptopAsks }), [asking('Laptop'), asking('Atlas')], []],
        [user, escape, look({ dialog: atlasAsks }), [asking('Laptop'), asking('Atlas')], []],
        [user, { names: ['approval-deny'], text: '', what: 'approval-deny' }, look({ places: reviewLaptop }), [asking('Laptop')], []],
      ],
    },
    {
      what: 'two notices arrive at once in a room for one: the newer is seen, the older a scroll away in the list',
      start: look(),
      steps: [[world, null, look({
        notices: [notice('Destination request expired', 1, false, 510), notice('Incoming transfer withdrawn', 2, true, 420)],
        noticeRoom: { box: room, seen: true, overfull: true, givenWay: false, opened: false },
      }), [], []]],
    },
    {
      what: 'a notice arriving out of view of a full list is the fault it was, the pointer resting there or only the keyboard',
      start: look(),
      steps: [
        [world, null, look({
          notices: [notice('Could not open file location', 1, true, 420), notice('Destination request expired', 2, false, 330)],
          noticeRoom: { box: room, seen: true, overfull: true, givenWay: false, opened: false }, pointed: true, pointer: { x: 600, y: 440 },
        }), [], ['d']],
        [world, null, look({
          notices: [notice('Could not open file location', 1, true, 420), notice('Destination request expired', 2, false, 330), notice('Incoming transfer withdrawn', 3, false, 240)],
          noticeRoom: { box: room, seen: true, overfull: true, givenWay: false, opened: false }, focus: { on: 'Dismiss', visible: true, inView: true },
        }), [], ['d']],
      ],
    },
    {
      what: 'one notice arriving out of view of a room it fits is the fault it was',
      start: look(),
      steps: [[world, null, look({ notices: [notice('Destination request expired', 1, false, 510)] }), [], ['d']]],
    },
    {
      what: 'the keyboard moved out of view is the fault it was; where the user scrolled it away it stays theirs',
      start: look(),
      steps: [
        [user, null, look({ focus: { on: 'modal-close', visible: true, inView: false } }), [], ['f']],
        [user, null, look({ focus: { on: 'modal-close', visible: true, inView: false } }), [], []],
      ],
    },
  ];
  for (const { what, start, steps } of CASES) {
    test(what, () => {
      const rules = new Rules();
      let before = start;
      let things = steps[0][3];
      for (const [index, [step, aim, now, thingsNow, broken]] of steps.entries()) {
        const found = rules.check(before, now, step, aim ? [aim] : [], things, thingsNow, []);
        assert.deepEqual(found.map((sentence) => sentence[1]), broken, `step ${index + 1}: ${found.join('; ')}`);
        [before, things] = [now, thingsNow];
      }
    });
  }
});

const seeds = numbers(process.env.HB_WALK_SEEDS || CI_SEEDS);
const onlySteps = process.env.HB_WALK_STEPS && seeds.length === 1 ? numbers(process.env.HB_WALK_STEPS) : null;

describe('one walk checks the rules after every step', () => {
  for (const seed of seeds) {
    const drawn = plan(seed);
    test(`seed ${seed} at ${drawn.size[0]}×${drawn.size[1]}, zoom ${zoomText(drawn.zoom)}`, async () => {
      const found = await walk(drawn, onlySteps);
      if (!found.failure) return;
      const cut = onlySteps || process.env.HB_WALK_SHRINK === '0' ? found : await shrink(drawn, found);
      assert.fail(report(drawn, found, cut));
    });
  }
});
