// The Connections view. So far only what the frame and start-up need: the request badge and the
// queue of pairings waiting for the code comparison. The cards and dialogs come later.

import { $ } from './dom.js';
import { plural } from './format.js';
import { toast, whenShown } from './frame.js';
import { page } from './state.js';

export function connectionModeLabel(mode) {
  if (mode === 'receive-only') return 'Receive only';
  if (mode === 'send-only') return 'Send only';
  return 'Both ways';
}

export function renderConnections() {
  const badge = $('#connection-nav-count');
  const n = page.pendingConnectionRequests.length;
  badge.textContent = n > 99 ? '99+' : String(n);
  badge.hidden = n === 0;
  badge.setAttribute('aria-label', n === 0 ? 'No new connection requests' : plural(n, 'new connection request'));
}

export function queueConnectionRequest(result) {
  if (!result?.pendingId || !result.sas || !result.device) return;
  page.pendingConnectionRequests = [
    result,
    ...page.pendingConnectionRequests.filter((item) => item.pendingId !== result.pendingId),
  ];
  renderConnections();
  toast('New connection request', `${result.device.displayName ?? ''} is waiting for secure code confirmation in Connections.`);
}

export function wireConnections() {
  whenShown('connections', renderConnections);
}
