// The views: which one is shown, its title, the address fragment that names it, and what a view
// needs when it is shown.

import { $, $$ } from './dom.js';
import { landOnView } from './focus-place.js';

export const titles = {
  transfer: ['Workspace', 'Transfer'],
  queue: ['Workspace', 'Queue'],
  schedule: ['Workspace', 'Schedule'],
  activity: ['Workspace', 'Activity'],
  connections: ['Workspace', 'Connections'],
  settings: ['Workspace', 'Settings'],
};

export const isView = (name) => typeof name === 'string' && Object.hasOwn(titles, name);

// What a view needs when it is shown; filled in by the views (activity, connections).
const onShow = {};
export function whenShown(name, action) {
  onShow[name] = action;
}

// Long lists are drawn only while their view is shown: a draw asked for meanwhile runs once, when
// the view is shown next.
const waitingDraws = new Map();
export function drawWhenShown(name, draw) {
  if (currentView() === name) {
    draw();
    return;
  }
  if (!waitingDraws.has(name)) waitingDraws.set(name, new Set());
  waitingDraws.get(name).add(draw);
}

export function currentView() {
  return $('.view.active')?.id.replace(/-view$/, '') ?? 'transfer';
}

// Shows a view; the keyboard starts on its title, except as the page starts (`land: false`), where
// nothing had it yet.
export function setView(name, { land = true } = {}) {
  if (!isView(name)) return;
  for (const button of $$('[data-view]')) {
    const active = button.dataset.view === name;
    button.classList.toggle('active', active);
    if (active) button.setAttribute('aria-current', 'page');
    else button.removeAttribute('aria-current');
  }
  for (const section of $$('.view')) section.classList.toggle('active', section.id === `${name}-view`);
  const [eyebrow, title] = titles[name];
  $('#view-eyebrow').textContent = eyebrow;
  $('#view-title').textContent = title;
  if (location.hash.slice(1) !== name) location.hash = name;
  window.scrollTo({ top: 0, left: 0, behavior: 'instant' });
  if (land) landOnView();
  const draws = waitingDraws.get(name);
  waitingDraws.delete(name);
  for (const draw of draws ?? []) draw();
  onShow[name]?.();
}

// The view named by the address fragment, else "transfer".
export function initialView() {
  const name = location.hash.slice(1);
  return isView(name) ? name : 'transfer';
}

// The address fragment follows the views and the browser's back and forward; "settings" opens
// the settings dialog over the view shown.
export function wireViews({ openSettings }) {
  for (const button of $$('.nav-list [data-view]')) {
    button.addEventListener('click', () => setView(button.dataset.view));
  }
  for (const button of $$('[data-go-transfer]')) button.addEventListener('click', () => setView('transfer'));
  window.addEventListener('hashchange', () => {
    const name = location.hash.slice(1);
    if (!isView(name) || currentView() === name) return;
    if (name === 'settings') openSettings();
    else setView(name);
  });
}
