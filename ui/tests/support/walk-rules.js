// The rules the page walk (walk.test.js) checks after every step, as invariants over what the page
// shows: `lookAt` runs in the page and reads what a user meets (the controls and where they are,
// the dialog and its fields, the notices, the keyboard, the places that offer a request);
// `Rules` compares each look with the one before and with what the user last did.
//  (a) the control under a resting pointer is the same control, in the same place, unless the
//      user acted;
//  (b) every backend call that acts was aimed at by the user's last action: the right command,
//      and ids the control, its row or its dialog name;
//  (c) a dialog the user opened or changed is closed or replaced only by the user, and one they
//      set aside for a waiting request comes back as they left it;
//  (d) every shown failure and every waiting request is in view or one action away, and an
//      arriving notice is seen;
//  (e) no notice covers a dialog, nor a control that scrolling cannot bring out from under it;
//  (f) the keyboard is on something visible, and in view wherever it moved.

// Runs in the page: what a user meets now. `pointer`: where the pointer rests, if anywhere.
export function lookAt(pointer) {
  const CONTROL = 'button, a[href], input, select, textarea, summary, [role="menuitem"], [role="option"], [tabindex]:not([tabindex="-1"])';
  const $ = (selector) => document.querySelector(selector);
  const box = (element) => {
    const b = element.getBoundingClientRect();
    return { x: Math.round(b.left), y: Math.round(b.top), w: Math.round(b.width), h: Math.round(b.height) };
  };
  const shown = (element) => element.getClientRects().length > 0 && !element.closest('[hidden], .leaving') && getComputedStyle(element).visibility !== 'hidden';
  const hit = (x, y) => (x >= 0 && y >= 0 && x < innerWidth && y < innerHeight ? document.elementFromPoint(x, y) : null);
  const words = (element) => (element.getAttribute('aria-label') || element.textContent || element.value || '').replace(/\s+/g, ' ').trim().slice(0, 60);
  // A control's name: what it does, to what (its key, else its id, else its words in its row).
  const named = new Map();
  const nameOf = (element) => {
    const toast = element.closest('.toast');
    const own = element.getAttribute('data-key') || element.id || (element.dataset.view && `view:${element.dataset.view}`)
      || (toast ? `notice "${toast.querySelector('strong')?.textContent}: ${toast.querySelector('.told-whole')?.textContent.slice(-40) ?? ''}" ${words(element)}` : null);
    if (own) return own;
    const holder = element.parentElement?.closest('[data-key], [id], [data-entry-id], [data-record-id]');
    return `${holder?.getAttribute('data-key') || holder?.id || ''} ${element.tagName.toLowerCase()} "${words(element)}"`.trim();
  };
  const unique = (name) => {
    const seen = named.get(name) ?? 0;
    named.set(name, seen + 1);
    return seen ? `${name} (${seen + 1})` : name;
  };
  const modal = $('#modal-backdrop.open');
  const menu = [...document.querySelectorAll('.context-menu')].find((element) => !element.hidden) ?? null;
  const layerOf = (element) => (element.closest('.toasts') ? 'notices' : element.closest('#modal-backdrop') ? 'dialog' : element.closest('.context-menu') ? 'menu' : 'frame');
  const controls = [...document.querySelectorAll(CONTROL)]
    .filter((element) => shown(element) && !element.disabled && !element.closest('[inert]'))
    .map((element) => {
      const b = box(element);
      const [x, y] = [b.x + b.w / 2, b.y + b.h / 2];
      const reached = hit(x, y);
      return { name: unique(nameOf(element)), box: b, x, y, layer: layerOf(element), pointable: Boolean(reached && (element === reached || element.contains(reached))), element };
    });
  const controlAt = (x, y) => {
    const element = hit(x, y)?.closest(CONTROL);
    return element ? controls.find((control) => control.element === element) ?? null : null;
  };
  const under = pointer ? controlAt(pointer.x, pointer.y) : null;

  // The dialog in front: its title, the values the user gave it, its scroll, its words.
  const content = $('#modal-content');
  const dialog = modal
    ? {
      title: ($('#modal-title') ?? content.querySelector('h2'))?.textContent.trim() ?? '',
      values: [...content.querySelectorAll('input, select, textarea')].map((field) => (['radio', 'checkbox'].includes(field.type) ? field.checked : field.value)),
      scroll: Math.round($('#modal-dialog').scrollTop),
      text: content.textContent.replace(/\s+/g, ' '),
      waiting: $('#dialog-waiting button')?.textContent.trim() ?? null,
      box: box($('#modal-dialog')),
    }
    : null;

  // The notices: each drawn where the user sees it, or not; the list's room; their count.
  const list = $('#notice-list');
  const room = box(list);
  const roomTop = Math.max(room.y, 0);
  const inside = (b) => b.y + b.h > roomTop && b.y < Math.min(room.y + room.h, innerHeight) && b.x < innerWidth && b.x + b.w > 0;
  const notices = [...document.querySelectorAll('.toast')].map((notice) => {
    const b = box(notice);
    const title = notice.querySelector('strong');
    const tb = box(title);
    const seen = inside(b) && notice.contains(hit(tb.x + 4, tb.y + tb.h / 2));
    return {
      title: title.textContent, detail: notice.querySelector('.told-whole')?.textContent ?? '', failure: notice.classList.contains('failure'),
      leaving: notice.classList.contains('leaving'), order: Number(notice.style.order), place: Number(notice.dataset.place), box: b, seen,
      reachable: Boolean(notice.querySelector('.toast-dismiss')) && !notice.inert,
    };
  });
  const count = $('#notice-count');
  const countSeen = shown(count) && (() => {
    const b = box(count);
    return count.contains(hit(b.x + b.w / 2, b.y + b.h / 2));
  })();
  const toasts = $('.toasts');
  // Empty places kept while the user is in the notices take room as notices do.
  const heights = notices.reduce((sum, notice) => sum + notice.box.h + 8, 0);
  const maxRoom = parseFloat(getComputedStyle(list).maxHeight);

  // Controls a notice covers where scrolling the page cannot bring them out from under it, and
  // notices drawn over the dialog, unless the user brought them over it (from their count, or with
  // the keyboard).
  const drawn = notices.filter((notice) => notice.seen && !notice.leaving);
  const noticesTop = Math.min(...drawn.map((notice) => Math.max(notice.box.y, roomTop)));
  const scrollLeft = document.documentElement.scrollHeight - innerHeight - scrollY;
  const broughtOver = toasts.classList.contains('opened') || list.matches(':focus-within');
  const covered = controls
    .filter((control) => control.layer !== 'notices' && !(control.layer === 'dialog' && broughtOver))
    .filter((control) => {
      // Where its dialog or list scrolls it out of their view, nothing covers it.
      const port = control.element.closest('#modal-dialog, .notice-list, .location-list')?.getBoundingClientRect() ?? { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
      const within = control.x >= Math.max(0, port.left) && control.y >= Math.max(0, port.top) && control.x < Math.min(innerWidth, port.right) && control.y < Math.min(innerHeight, port.bottom);
      return within && toasts.contains(hit(control.x, control.y));
    })
    .filter((control) => control.layer !== 'frame' || control.box.y + control.box.h - noticesTop > scrollLeft + 1)
    .map((control) => control.name);
  const overDialog = dialog && !broughtOver
    ? drawn.filter((notice) => notice.box.x < dialog.box.x + dialog.box.w && dialog.box.x < notice.box.x + notice.box.w && notice.box.y < dialog.box.y + dialog.box.h && dialog.box.y < notice.box.y + notice.box.h).map((notice) => notice.title)
    : [];
  // The list itself, where what it holds is a scroll away: inside the window, and drawn on top.
  const listSeen = room.h > 0 && room.y >= -1 && room.y + room.h <= innerHeight + 1 && list.contains(hit(room.x + room.w / 2, room.y + room.h / 2));

  // The places that offer a request outside its dialog: a control in a row that speaks of a
  // request, with the words of that row (in any view: one step away through the navigation).
  const places = [...document.querySelectorAll('#app-frame :is(button, a[href], [role="button"])')]
    .filter((element) => !element.disabled && !element.closest('[hidden]'))
    .map((element) => `${words(element)} ${(element.closest('li, [data-entry-id], .card') ?? element).textContent.replace(/\s+/g, ' ')}`)
    .filter((text) => /request/i.test(text));

  // The keyboard.
  const active = document.activeElement;
  const focus = !active || active === document.body || active === document.documentElement
    ? { on: null }
    : {
      on: controls.find((control) => control.element === active)?.name ?? nameOf(active),
      visible: shown(active) && !active.closest('[inert]') && (!modal || Boolean(active.closest('#modal-backdrop, .toasts'))),
      // Some of it inside the window and every box that clips it.
      inView: (() => {
        const b = active.getBoundingClientRect();
        let [top, bottom, left, right] = [Math.max(0, b.top), Math.min(innerHeight, b.bottom), Math.max(0, b.left), Math.min(innerWidth, b.right)];
        for (let parent = active.parentElement; parent; parent = parent.parentElement) {
          if (getComputedStyle(parent).overflow === 'visible') continue;
          const clip = parent.getBoundingClientRect();
          [top, bottom, left, right] = [Math.max(top, clip.top), Math.min(bottom, clip.bottom), Math.max(left, clip.left), Math.min(right, clip.right)];
        }
        return bottom > top && right > left;
      })(),
    };

  return {
    view: document.querySelector('.view.active')?.id ?? '',
    controls: controls.map(({ element, ...rest }) => rest),
    under: under ? { name: under.name, box: under.box } : null,
    menu: menu?.id ?? null,
    dialog,
    notices,
    noticeRoom: { box: room, seen: listSeen, overfull: Number.isFinite(maxRoom) && heights - 8 > maxRoom + 1, givenWay: countSeen, opened: toasts.classList.contains('opened') },
    pointed: Boolean(pointer) && toasts.contains(hit(pointer.x, pointer.y)),
    pointer,
    covered,
    overDialog,
    places,
    focus,
    viewport: { w: innerWidth, h: innerHeight },
  };
}

// Runs in the page: what a press aims at, a click where the pointer rests (`pointer`) or a key on
// the focused element: whether it is a control, and every name it and its rows carry.
export function aimOf(pointer) {
  const CONTROL = 'button, a[href], input, select, textarea, summary, [role="menuitem"], [role="option"], [tabindex]:not([tabindex="-1"])';
  const target = pointer ? document.elementFromPoint(pointer.x, pointer.y) : document.activeElement;
  const control = target?.closest?.(CONTROL) ?? null;
  const names = [];
  for (let element = control; element && element !== document.body; element = element.parentElement) {
    for (const attribute of element.attributes) {
      if (attribute.name === 'id' || attribute.name.startsWith('data-')) names.push(attribute.value);
    }
  }
  const context = control?.closest('li, .card, .view, #modal-content, .toast, .context-menu');
  return {
    control: Boolean(control) && !control.disabled,
    what: control ? (control.getAttribute('data-key') || control.id || (control.getAttribute('aria-label') || control.textContent).replace(/\s+/g, ' ').trim().slice(0, 50)) : (target?.id || target?.tagName?.toLowerCase() || 'nothing'),
    names,
    text: (context?.textContent ?? '').replace(/\s+/g, ' '),
    container: control?.closest('#modal-content') ? 'dialog' : control?.closest('.context-menu') ? 'menu' : null,
    waitingControl: Boolean(control?.closest('#dialog-waiting')),
    dialogTitle: document.querySelector('#modal-backdrop.open #modal-title')?.textContent.trim() ?? null,
  };
}

// Reads only: the calls a page makes by itself, polling or following events.
const READS = /^(get_|take_startup_notices$|inspect_paths$)/;
const ID_KEYS = ['id', 'requestId', 'jobId', 'pendingId', 'peerId'];
// The command a control must make, where the walk knows it.
const COMMANDS = [
  [(aim) => aim.names.includes('approval-deny'), (call) => call.command === 'deny_destination_request'],
  [(aim) => aim.names.includes('approval-choose'), (call) => call.command === 'approve_destination_request'],
  [(aim) => aim.names.includes('forget-confirm'), (call) => call.command === 'forget_device'],
  [(aim) => aim.names.includes('connection-save'), (call) => call.command === 'configure_device_connection'],
  [(aim) => ['decline', 'always-allow', 'accept-once'].some((action) => aim.names.includes(action)),
    (call, aim) => call.command === 'respond_to_incoming_transfer' && aim.names.includes(call.args.action)],
];
const REQUEST_TITLES = { incoming: () => 'Allow this incoming transfer?', destination: (token) => `${token} requested a destination` };
// A place of a request's own names what asks: the files offered, or the device and a destination.
const PLACED = { incoming: (place, token) => mentions(place, token), destination: (place, token) => mentions(place, token) && /folder|destination/i.test(place) };

// Texts are read as the page holds them, words run together: a name is found anywhere, but not as
// the start of a longer number ("Photos 1" in "Photos 12").
const mentions = (text, token) => new RegExp(`${token.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}(?![0-9])`).test(text ?? '');
const sameBox = (a, b) => ['x', 'y', 'w', 'h'].every((key) => Math.abs(a[key] - b[key]) <= 1);
const where = (b) => `(${b.x}, ${b.y}) ${b.w}×${b.h}`;

// The rules over a walk: fed each step's look, the user's aim and the calls made, it returns the
// rules broken, as sentences naming the rule.
export class Rules {
  constructor() {
    this.owned = null; // the dialog in front that the user opened or changed, as they left it
    this.aside = []; // dialogs the user set aside for a waiting request, as they left them
    this.openers = new Map(); // dialog title or menu → the aim of the press that opened it
    this.acted = new Set(); // the ids the user's calls acted on (a send cancelled)
  }

  // `step`: { user, pointerClick, clickedFocusable, tabbed }; `aims`: what each press of the step aimed
  // at (a key held or pressed twice: its first press); `thingsBefore`, `things`: the world's things
  // by name before and after the step (walkWorld's things()); `calls`: the calls made.
  check(before, now, step, aims, thingsBefore, things, calls) {
    const broken = [];
    const rule = (letter, sentence) => broken.push(`(${letter}) ${sentence}`);
    const aimed = aims.map((aim) => ({ ...aim, ids: this.idsOf(aim, thingsBefore) }));
    const last = aimed.at(-1);
    // A request's dialog opens at once over the page when no dialog is open: the page under it is
    // covered, not moved.
    if (!step.user && !(now.dialog && !before.dialog)) this.pointerRule(before, now, rule);
    this.callRule(step, aimed, calls, rule);
    this.dialogRule(before, now, step, last, things, rule);
    this.reachRule(before, now, things, rule);
    for (const name of now.covered) rule('e', `a notice covers ${name}, and scrolling cannot bring it out`);
    for (const title of now.overDialog) rule('e', `the notice "${title}" covers the dialog "${now.dialog.title}"`);
    this.focusRule(before, now, step, rule);
    this.remember(before, now, step, last);
    return broken;
  }

  pointerRule(before, now, rule) {
    // A row the user's own call ended leaves once its list is read again, maybe steps later (the
    // read refused meanwhile): what follows takes its place as it would have at once.
    const ended = before.under && !now.controls.some((control) => control.name === before.under.name)
      && before.under.name.split(/[:\s"]+/).some((part) => this.acted.has(part));
    if (ended) return;
    const was = new Map(before.controls.map((control) => [control.name, control.box]));
    // Where the move began: the first control, from the top, that moved in the frame.
    const moved = now.controls.filter((control) => was.has(control.name) && !sameBox(was.get(control.name), control.box));
    const first = moved.filter((control) => control.layer === 'frame').sort((a, b) => was.get(a.name).y - was.get(b.name).y)[0];
    const from = first ? `; the first control that moved is ${first.name} at ${where(was.get(first.name))}` : '';
    if (before.under) {
      const still = now.controls.find((control) => control.name === before.under.name);
      if (still && !sameBox(still.box, before.under.box)) {
        rule('a', `${before.under.name} moved from under the resting pointer: ${where(before.under.box)} → ${where(still.box)}${from}`);
        return;
      }
      if (still && now.under?.name !== still.name) {
        rule('a', `${now.under?.name ?? 'nothing'} came over ${still.name} under the resting pointer`);
        return;
      }
    }
    if (now.under && now.under.name !== before.under?.name && was.has(now.under.name) && !sameBox(was.get(now.under.name), now.under.box)) {
      rule('a', `${now.under.name} moved under the resting pointer (${where(was.get(now.under.name))} → ${where(now.under.box)}) in place of ${before.under?.name ?? 'nothing'}${from}`);
    }
  }

  callRule(step, aims, calls, rule) {
    for (const call of calls.filter((made) => !READS.test(made.command))) {
      const said = `${call.command}(${JSON.stringify(call.args ?? {})})`;
      const ids = ID_KEYS.map((key) => [key, call.args?.[key]]).filter(([, id]) => typeof id === 'string');
      // Some press of the step made it: a control, for which the command is right, that aimed at
      // every id the call names.
      const fits = (aim) => aim.control
        && (COMMANDS.find(([aimed]) => aimed(aim))?.[1](call, aim) ?? true)
        && ids.every(([, id]) => aim.ids.includes(id));
      if (step.user) for (const [, id] of ids) this.acted.add(id);
      if (!step.user) rule('b', `${said} was made though the user did nothing`);
      else if (!aims.some(fits)) {
        const presses = aims.map((aim) => `${aim.what}${aim.control ? '' : ' (no control)'}`).join(', ') || 'nothing';
        rule('b', `${said} was made by a press on ${presses}, which did not aim at it`);
      }
    }
  }

  // The ids a press aimed at: the names its control and rows carry, the ids of the things its
  // row or dialog names, and what the press that opened its dialog or menu aimed at.
  idsOf(aim, things) {
    const ids = [...aim.names];
    for (const thing of things) if (mentions(aim.text, thing.token)) ids.push(...thing.ids);
    const opener = aim.container === 'dialog' ? this.openers.get(aim.dialogTitle) : aim.container === 'menu' ? this.openers.get('menu') : null;
    return opener ? [...ids, ...opener.ids] : ids;
  }

  dialogRule(before, now, step, aim, things, rule) {
    const values = (dialog) => JSON.stringify([dialog.values, dialog.scroll]);
    const pending = (dialog) => things.some((thing) => thing.request && mentions(dialog.text, thing.token) && dialog.title === REQUEST_TITLES[thing.request](thing.token));
    const isRequest = (dialog) => /^Allow this incoming transfer\?$| requested a destination$/.test(dialog.title);
    if (!step.user && this.owned) {
      const gone = !now.dialog || now.dialog.title !== this.owned.title;
      // A request's dialog goes with its request (answered elsewhere, withdrawn, expired): it is no
      // longer the user's, whatever the same device asks next.
      if (gone) {
        if (!(isRequest(this.owned) && !pending(this.owned))) {
          rule('c', `the dialog "${this.owned.title}" the user opened or changed was ${now.dialog ? `replaced by "${now.dialog.title}"` : 'closed'} though the user did nothing`);
        }
        this.owned = null;
      } else if (!gone && values(now.dialog) !== values(this.owned)) {
        rule('c', `the dialog "${this.owned.title}" changed though the user did nothing: ${values(this.owned)} → ${values(now.dialog)}`);
        this.owned = { ...now.dialog };
      }
    }
    if (step.user) {
      const replaced = before.dialog && now.dialog?.title !== before.dialog.title;
      // Escape closes the dialog in front wherever the keyboard is in it, the waiting control too.
      if (replaced && aim?.waitingControl && aim.key !== 'Escape' && this.owned?.title === before.dialog.title) this.aside.push({ ...before.dialog });
      if (!now.dialog) this.owned = null;
      else if (!before.dialog || replaced || values(now.dialog) !== values(before.dialog) || this.owned?.title === now.dialog.title) this.owned = { ...now.dialog };
    }
    // The user's own dialogs come back the latest first; a request set aside behind another waits
    // in line, so requests come back in the order the line gives them.
    const at = now.dialog ? this.aside.findLastIndex((held) => held.title === now.dialog.title) : -1;
    if (at >= 0) {
      const [back] = this.aside.splice(at, 1);
      if (values(now.dialog) !== values(back)) rule('c', `the dialog "${back.title}" came back changed: ${values(back)} → ${values(now.dialog)}`);
      this.owned = { ...now.dialog };
    } else if (!now.dialog && this.aside.length > 0) {
      const back = this.aside.pop();
      if (!(isRequest(back) && !pending(back))) rule('c', `the dialog "${back.title}" the user set aside for a waiting request never came back`);
    }
  }

  reachRule(before, now, things, rule) {
    // Failures: drawn in view, or in the notices' list while it is in view (a scroll away), or
    // counted where the notices gave way to their count.
    const shownFailures = now.notices.filter((notice) => notice.failure && !notice.leaving);
    if (shownFailures.length > 0 && !now.noticeRoom.givenWay) {
      const room = now.noticeRoom.box;
      if (room.y < -1 || room.y + room.h > now.viewport.h + 1) rule('d', `the notices' list reaches outside the window: ${where(room)} in ${now.viewport.w}×${now.viewport.h}`);
      // (A menu the user opened may lie over them until it closes.)
      else if (!now.menu && !now.noticeRoom.seen && !shownFailures.some((notice) => notice.seen)) rule('d', `none of ${shownFailures.length} failures is in view, nor their list (${shownFailures.map((n) => n.detail.slice(-24)).join('; ')})`);
      for (const notice of shownFailures.filter((n) => !n.reachable)) rule('d', `the failure "${notice.title}" cannot be dismissed`);
    }
    // An arriving notice is seen, the pointer or the keyboard in the notices or not. Notices that
    // arrive at once (a clock that jumped ends several requests) may outgrow the room they have:
    // the newest are seen, on top, and the rest lie a scroll away in the list, in view.
    // Which notice came when: its own place, which no other notice's coming moves (its order may,
    // while the pointer rests in the notices).
    const came = (notice) => notice.place ?? notice.order;
    const newest = Math.max(0, ...before.notices.map(came));
    const arrived = now.notices.filter((n) => came(n) > newest && !n.leaving);
    for (const notice of arrived.filter((n) => !n.seen)) {
      const crowded = now.noticeRoom.overfull && now.noticeRoom.seen && arrived.some((other) => came(other) > came(notice) && other.seen);
      const excused = now.noticeRoom.givenWay || crowded;
      if (!excused) rule('d', `the arriving notice "${notice.title}" (${notice.detail.slice(-30)}) is not in view: ${where(notice.box)}, list ${where(now.noticeRoom.box)}`);
    }
    // Requests: in front, in a place of their own, or counted by the waiting control.
    const unplaced = things.filter((thing) => thing.request)
      .filter((thing) => !(now.dialog && now.dialog.title === REQUEST_TITLES[thing.request](thing.token) && mentions(now.dialog.text, thing.token)))
      .filter((thing) => !now.places.some((place) => PLACED[thing.request](place, thing.token)));
    const counted = Number(now.dialog?.waiting?.match(/^(\d+)/)?.[1] ?? 0);
    if (unplaced.length > counted) {
      rule('d', `${unplaced.length > 1 ? 'requests' : 'the request'} of ${unplaced.map((thing) => `${thing.token} (${thing.ids[0]})`).join(', ')} ${unplaced.length > 1 ? 'are' : 'is'} neither shown, nor in a place of ${unplaced.length > 1 ? 'their' : 'its'} own, nor counted (${counted} waiting)`);
    }
  }

  focusRule(before, now, step, rule) {
    if (now.focus.on && !now.focus.visible) rule('f', `the keyboard is on ${now.focus.on}, which is not visible${now.dialog ? ' over the dialog' : ''}`);
    // Where it stayed, the user may have scrolled it away; where it moved, they see it.
    else if (now.focus.on && now.focus.on !== before.focus.on && !now.focus.inView) rule('f', `the keyboard moved to ${now.focus.on}, which is out of view`);
    const lost = !now.focus.on && before.focus.on && before.focus.visible;
    // A click on what takes no focus leaves the keyboard on the page, and so does Tab from the
    // page's last control where no dialog holds it (the browser goes on to its own controls, where
    // the window starts again from the page's first); any other step must not.
    const excused = (step.pointerClick && !step.clickedFocusable) || (step.tabbed && !before.dialog && !now.dialog);
    if (lost && !excused) rule('f', `the keyboard was on ${before.focus.on} and is now on nothing`);
  }

  remember(before, now, step, aim) {
    if (!step.user) {
      if (now.dialog && now.dialog.title !== before.dialog?.title) this.openers.delete(now.dialog.title);
      return;
    }
    const opened = aim && { ids: aim.ids };
    if (now.dialog && now.dialog.title !== before.dialog?.title && opened) this.openers.set(now.dialog.title, opened);
    if (now.menu && now.menu !== before.menu && opened) this.openers.set('menu', opened);
  }
}
