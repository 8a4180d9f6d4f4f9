// The fixed frame around the views: wires, once, the views (views.js), where the keyboard goes
// (focus-place.js), the notices (notices.js) and the dialog host (dialog-host.js), and keeps the
// keyboard-use mark and the page itself from being replaced or left by accident.

import { $ } from './dom.js';
import { wireDialogHost } from './dialog-host.js';
import { wireFocusKeeping } from './focus-place.js';
import { wireNotices } from './notices.js';
import { wireViews } from './views.js';

// Whether leaving the page needs the browser's confirmation (browser-session schedules).
let leaveGuard = () => false;
export function guardLeaving(check) {
  leaveGuard = check;
}

// Wiring done once when the page starts. The notices take Escape before the dialog host does.
export function wireFrame({ openSettings }) {
  wireViews({ openSettings });
  $('#settings-button').addEventListener('click', openSettings);
  $('#toolbar-settings').addEventListener('click', openSettings);
  $('#band-settings').addEventListener('click', openSettings);
  document.addEventListener('keydown', () => document.documentElement.classList.add('keyboard-input'));
  document.addEventListener('pointerdown', () => document.documentElement.classList.remove('keyboard-input'), true);
  wireFocusKeeping();
  wireNotices();
  wireDialogHost();
  // A file dropped on the page must never replace it.
  for (const type of ['dragover', 'drop']) document.addEventListener(type, (event) => event.preventDefault());
  window.addEventListener('beforeunload', (event) => {
    if (!leaveGuard()) return;
    event.preventDefault();
    event.returnValue = '';
  });
}
