// This device's shared folders, from the connected-locations browser: approving one, and managing
// one (browsing, the devices it is shared with, pausing, forgetting, a new default receive
// folder). After a change the browser goes back to this device's top level and reloads.

import { $, icon, swapMarkup } from './dom.js';
import { errorText, escapeHtml, nameHtml, named } from './format.js';
import { closeModal, openModal } from './dialog-host.js';
import { toast } from './notices.js';
import { invokeDesktop, quietly } from './bridge.js';
import { refreshDesktopDevices } from './desktop.js';
import { page } from './state.js';
import { publish } from './changes.js';
import { unreadMarkup } from './reads.js';
import { connectionModeLabel } from './devices.js';

const reloadLocationsHome = () => publish('folders', { home: true });

export function openApproveFolderDialog() {
  openModal(`<div class="dialog-icon">${icon('folder')}</div>
<h2>Approve a shared destination</h2>
<p>Choose a folder that paired devices may use as a destination. Halcyonbay shares its display name, never its native path.</p>
<label class="check"><input type="checkbox" id="approve-browse"> <span><strong>Allow subfolder browsing</strong><br>Paired devices may see folder names inside this root and choose a subfolder. Leave this off for receive-only access.</span></label>
<div class="dialog-actions"><button type="button" class="button ghost" data-close-modal>Cancel</button><button type="button" class="button primary" id="approve-choose">Choose folder</button></div>`);
  const button = $('#approve-choose');
  button.addEventListener('click', async () => {
    button.disabled = true;
    let folder;
    try {
      folder = await invokeDesktop('add_approved_destination', { browseEnabled: $('#approve-browse').checked });
    } catch (error) {
      button.disabled = false;
      toast('Could not approve folder', errorText(error));
      return;
    }
    // A cancelled chooser leaves the dialog as the user left it, to choose again or cancel.
    if (!folder) {
      button.disabled = false;
      return;
    }
    if (button.isConnected) closeModal();
    toast('Folder approved', named`${folder.name} is ready to manage from its … menu.`);
    await reloadLocationsHome();
  });
}

// The devices a folder may be shared with, as its dialog draws them: each ticked while allowed and
// disabled while its change is under way, then what could not be read of them.
function peersMarkup(peers) {
  peers.drawn = page.pairedDevices.slice();
  const unread = unreadMarkup('devices');
  const rows = peers.drawn
    .map((device, index) => {
      const ticked = peers.allowed.has(device.id) ? ' checked' : '';
      const busy = peers.busy.has(device.id) ? ' disabled' : '';
      return `<label class="check"><input type="checkbox" data-peer-index="${index}" data-key="folder-peer:${escapeHtml(device.id)}"${ticked}${busy}> <span>${nameHtml(device.displayName)} <small>${escapeHtml(connectionModeLabel(device.connectionMode))}</small></span></label>`;
    })
    .join('');
  const none = rows || unread ? '' : '<p>No connected devices yet.</p>';
  return `<legend>AVAILABLE TO</legend>${rows}${none}${unread}`;
}

async function setPeerAccess(peers, box, list) {
  const device = peers.drawn[Number(box.dataset.peerIndex)];
  const wanted = box.checked;
  const allow = (yes) => (yes ? peers.allowed.add(device.id) : peers.allowed.delete(device.id));
  allow(wanted);
  peers.busy.add(device.id);
  box.disabled = true;
  try {
    await invokeDesktop('set_destination_peer_access', { id: peers.folder.id, peerId: device.id, allowed: wanted });
    toast(wanted ? 'Folder access granted' : 'Folder access removed', device.displayName ?? '');
  } catch (error) {
    allow(!wanted);
    toast('Could not update device access', errorText(error));
  } finally {
    peers.busy.delete(device.id);
  }
  if (box.isConnected) {
    box.checked = peers.allowed.has(device.id);
    box.disabled = false;
  } else if (list.isConnected) {
    swapMarkup(list, peersMarkup(peers)); // drawn anew meanwhile
  }
}

// The list of the dialog open now, which "Try again" draws anew once the devices were read again.
let shownPeers = null;

export async function readPeersAgain(list) {
  const peers = shownPeers;
  if (list !== 'devices' || !peers || !$('#folder-peers')) return;
  await quietly(refreshDesktopDevices());
  const shown = $('#folder-peers');
  if (shown && shownPeers === peers) swapMarkup(shown, peersMarkup(peers));
}

// Managing a shared folder: every control acts at once.
export async function openFolderSharing(entry) {
  try {
    const list = await invokeDesktop('get_approved_destinations');
    page.localApprovedDestinations = Array.isArray(list) ? list : [];
  } catch (error) {
    toast('Could not load folder settings', errorText(error));
    return;
  }
  const folder = page.localApprovedDestinations.find((item) => item.id === entry?.destinationId);
  if (!folder) {
    toast('Folder is no longer approved', 'Refresh Connected locations and try again.');
    return;
  }
  const name = folder.name ?? '';
  const peers = { folder, allowed: new Set(Array.isArray(folder.allowedPeerIds) ? folder.allowedPeerIds : []), busy: new Set(), drawn: [] };
  let body;
  if (folder.isDefault) {
    body = `<p>This is the app's default receiving folder.</p><div class="note"><strong>Controlled per connection</strong><p>Open a device's … menu in Connections to decide whether it may browse folders. The native path is never shared.</p></div>`;
  } else {
    body = `<p>Manage this folder here; there is no separate folder settings page.</p>
<label class="check"><input type="checkbox" id="folder-browse"${folder.browseEnabled ? ' checked' : ''}> <span><strong>Allow subfolder browsing</strong><br>A device must also have Allow folder access enabled in Connections.</span></label>
<fieldset class="peer-list" id="folder-peers">${peersMarkup(peers)}</fieldset>`;
  }
  const left = folder.isDefault
    ? '<button type="button" class="button" id="folder-change-default">Change default folder</button>'
    : '<button type="button" class="button danger" id="folder-forget">Forget folder</button>';
  const pause = folder.isDefault
    ? ''
    : `<button type="button" class="button" id="folder-pause">${folder.enabled ? 'Pause sharing' : 'Resume sharing'}</button>`;
  openModal(`<div class="dialog-icon">${icon('folder')}</div>
<h2>Manage ${nameHtml(name)}</h2>
${body}
<div class="dialog-actions split"><div>${left}</div><div><button type="button" class="button" id="folder-open">Open folder</button>${pause}<button type="button" class="button primary" data-close-modal>Done</button></div></div>`);

  $('#folder-open').addEventListener('click', async () => {
    try {
      await invokeDesktop('open_approved_location', { destinationId: folder.id, relativePath: '' });
    } catch (error) {
      toast('Could not open folder', errorText(error));
    }
  });
  const browse = $('#folder-browse');
  browse?.addEventListener('change', async () => {
    const wanted = browse.checked;
    browse.disabled = true;
    try {
      await invokeDesktop('set_approved_destination_browse', { id: folder.id, enabled: wanted });
      toast('Folder access updated');
    } catch (error) {
      browse.checked = !wanted;
      toast('Could not update folder access', errorText(error));
    } finally {
      browse.disabled = false;
    }
  });
  const list = $('#folder-peers');
  list?.addEventListener('change', (event) => {
    const box = event.target.closest('[data-peer-index]');
    if (box) setPeerAccess(peers, box, list);
  });
  shownPeers = list ? peers : null;
  $('#folder-pause')?.addEventListener('click', async (event) => {
    const button = event.currentTarget;
    try {
      await invokeDesktop('set_approved_destination_enabled', { id: folder.id, enabled: !folder.enabled });
      if (button.isConnected) closeModal();
      toast(folder.enabled ? 'Sharing paused' : 'Sharing resumed', name);
      await reloadLocationsHome();
    } catch (error) {
      toast('Could not change sharing', errorText(error));
    }
  });
  $('#folder-forget')?.addEventListener('click', async (event) => {
    const button = event.currentTarget;
    if (!window.confirm(named`Forget ${name} from Halcyonbay? Existing files will not be deleted.`.isolatedText)) return;
    try {
      await invokeDesktop('forget_approved_destination', { id: folder.id });
      if (button.isConnected) closeModal();
      toast('Folder forgotten', 'Files were not changed.');
      await reloadLocationsHome();
    } catch (error) {
      toast('Could not forget folder', errorText(error));
    }
  });
  $('#folder-change-default')?.addEventListener('click', async (event) => {
    const button = event.currentTarget;
    try {
      const path = await invokeDesktop('choose_receive_folder');
      if (path === null || path === undefined) return;
      page.receiveFolder = String(path);
      if (button.isConnected) closeModal();
      toast('Default receiving folder changed', page.receiveFolder);
      await reloadLocationsHome();
    } catch (error) {
      toast('Could not change default folder', errorText(error));
    }
  });
}
