// Browser-only folder listings: the chosen source files, the service's receive folder and a
// folder granted through the browser's folder picker.

import { $, icon } from './dom.js';
import { escapeHtml, formatBytes, nameHtml, named, plural, revealedNameHtml } from './format.js';
import { closeDialog, followDialog, openModal } from './dialog-host.js';
import { toast } from './notices.js';
import { page } from './state.js';
import { browserSourceName, filePath } from './selection.js';
import { SERVICE } from './local-copy.js';

export const LISTING_LIMIT = 500;
export const LISTING_DEPTH = 12;

export function renderFolderBrowser(title, locationName, entries, canReveal, truncated) {
  const rows = (Array.isArray(entries) ? entries : [])
    .slice()
    .sort((a, b) => String(a?.path ?? '').localeCompare(String(b?.path ?? '')));
  const list = rows.length
    ? `<ul class="folder-listing" tabindex="0" aria-label="Folder contents">${rows
        .map((row) => {
          const folder = row?.kind === 'directory';
          return `<li>${icon(folder ? 'folder' : 'file')}<span class="listing-path">${revealedNameHtml(row?.path)}</span><span class="listing-size">${
            folder ? 'Folder' : escapeHtml(formatBytes(row?.size))
          }</span></li>`;
        })
        .join('')}</ul>`
    : '<p>This folder is empty.</p>';
  openModal(`<div class="dialog-icon">${icon('folder')}</div>
<h2>${escapeHtml(title)}</h2>
<p>${nameHtml(locationName)}${escapeHtml(` · ${plural(rows.length, 'visible item')}${truncated ? ' (first 500 shown)' : ''}`)}</p>
${list}
<div class="dialog-actions">${canReveal ? '<button type="button" class="button" id="listing-reveal">Show in folder</button>' : ''}<button type="button" class="button primary" data-close-modal>Done</button></div>`);
  $('#listing-reveal')?.addEventListener('click', async () => {
    try {
      const response = await fetch(`${SERVICE}/reveal`, { method: 'POST' });
      if (!response.ok) {
        const text = await response.text().catch(() => '');
        throw new Error(text.trim() === '' ? 'Could not open the file manager' : text);
      }
      toast('Opened in file manager', named`${locationName}`);
    } catch (error) {
      toast('Could not open the file manager', error?.message ?? String(error));
    }
  });
}

// Every parent folder of the chosen files, then the files themselves.
export function sourceListing(files, limit = LISTING_LIMIT) {
  const entries = [];
  const folders = new Set();
  for (const file of files) {
    const parts = filePath(file).split('/').filter((part) => part !== '');
    for (let depth = 1; depth < parts.length; depth += 1) {
      const folder = parts.slice(0, depth).join('/');
      if (!folders.has(folder)) {
        folders.add(folder);
        entries.push({ path: folder, kind: 'directory' });
      }
    }
  }
  for (const file of files) entries.push({ path: filePath(file), kind: 'file', size: file.size });
  return { entries: entries.slice(0, limit), truncated: entries.length > limit };
}

export function openBrowserSourceListing() {
  const { entries, truncated } = sourceListing(page.selectedFiles);
  renderFolderBrowser('Source selection', browserSourceName(page.selectedFiles), entries, false, truncated);
}

// Depth first in the browser's order, a folder before its contents, at most `limit` entries and
// `depth` levels below the folder's own entries.
export async function readDirectoryHandle(root, limit = LISTING_LIMIT, depth = LISTING_DEPTH) {
  const entries = [];
  async function walk(folder, prefix, level) {
    for await (const [name, handle] of folder.entries()) {
      if (entries.length >= limit) return;
      const path = prefix ? `${prefix}/${name}` : name;
      if (handle.kind === 'directory') {
        entries.push({ path, kind: 'directory' });
        if (level < depth) await walk(handle, path, level + 1);
      } else {
        entries.push({ path, kind: 'file', size: (await handle.getFile()).size });
      }
    }
  }
  await walk(root, '', 0);
  return { entries, truncated: entries.length >= limit };
}

export async function openBrowserDestinationListing() {
  const destination = page.destinationHandle;
  if (!destination) return;
  const name = String(destination.name ?? '');
  openModal(`<div class="dialog-icon">${icon('folder')}</div>
<h2>Opening destination…</h2>
<p>Reading the real contents of ${nameHtml(name)}.</p>`);
  const waiting = $('#modal-title');
  try {
    let listing;
    if (destination.mode === 'server') {
      const response = await fetch(`${SERVICE}/list`, { cache: 'no-store' });
      if (!response.ok) throw new Error('The local destination is unavailable');
      const answer = await response.json();
      listing = [String(answer?.name ?? ''), answer?.entries, Boolean(answer?.canReveal), Boolean(answer?.truncated)];
    } else {
      const { entries, truncated } = await readDirectoryHandle(destination);
      listing = [name, entries, false, truncated];
    }
    // In the place of the dialog that waited for it; closed meanwhile, no longer wanted.
    followDialog(waiting, () => renderFolderBrowser('Destination folder', ...listing));
  } catch (error) {
    closeDialog(waiting);
    toast('Could not open destination', error?.message ?? String(error));
  }
}
