// The texts and rules of a chosen source: sensitive names, display paths and the linked-item
// plan. Pure, so the wording can be checked without a page.

import { formatBytes, plural } from './format.js';

// Names that often hold credentials, judged on the lower-cased file name only.
export function isSensitive(name) {
  const lower = String(name ?? '').toLowerCase();
  return (
    lower === '.env' ||
    lower.startsWith('.env.') ||
    lower === '.npmrc' ||
    lower.endsWith('.pem') ||
    lower.endsWith('.key') ||
    lower === 'id_rsa' ||
    lower.includes('private_key')
  );
}

// The path a file is shown and copied under: its folder-relative path when the browser gives
// one, else the path a desktop selection reported, else its name.
export function filePath(file) {
  return file?.webkitRelativePath || file?.keelwayRelativePath || file?.name || '';
}

// The last segment of a path written with either separator.
export function lastSegment(path) {
  const parts = String(path ?? '').split(/[/\\]/).filter((part) => part !== '');
  return parts.length ? parts[parts.length - 1] : String(path ?? '');
}

// A desktop selection's sensitive paths as entries of the review dialog.
export function nativeSensitiveEntries(paths) {
  return (Array.isArray(paths) ? paths : []).map((path) => ({
    name: lastSegment(path),
    keelwayRelativePath: String(path),
    size: 0,
  }));
}

const count = (value) => {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : 0;
};

export function summaryCounts(summary) {
  return {
    files: count(summary?.fileCount),
    bytes: count(summary?.totalBytes),
    linked: count(summary?.linkedFileCount),
    skipped: Array.isArray(summary?.skippedLinks) ? summary.skippedLinks.length : 0,
  };
}

// "3 files · 1.5 KB · 1 linked file resolved · 2 links skipped".
export function nativeSourceDetail(summary) {
  const { files, bytes, linked, skipped } = summaryCounts(summary);
  let text = `${plural(files, 'file')} · ${formatBytes(bytes)}`;
  if (linked > 0) text += ` · ${plural(linked, 'linked file')} resolved`;
  if (skipped > 0) text += ` · ${plural(skipped, 'link')} skipped`;
  return text;
}

// The status line's link plan, or "" when nothing is linked.
export function linkPlan(summary) {
  const { linked, skipped } = summaryCounts(summary);
  if (skipped > 0) {
    return `${plural(skipped, 'linked item')} will be skipped—review before starting`;
  }
  if (linked > 0) return `${plural(linked, 'linked file')} will be copied from the resolved source`;
  return '';
}

// The linked-items notice: {title, detail}, or null when it stays hidden.
export function linkedNotice(summary) {
  const { linked, skipped } = summaryCounts(summary);
  if (linked === 0 && skipped === 0) return null;
  if (skipped > 0) {
    return {
      title: `${plural(skipped, 'linked item needs', 'linked items need')} attention`,
      detail: 'Linked folders, broken links, and links outside this selection are not copied',
    };
  }
  return {
    title: `${plural(linked, 'linked file')} resolved safely`,
    detail: 'The resolved file size and contents will be transferred together',
  };
}

// A skipped link as the backend writes it, "{path} · {reason}", split at its first separator.
export function splitSkippedLink(text) {
  const value = String(text ?? '');
  const at = value.indexOf(' · ');
  return at < 0 ? { name: value, reason: '' } : { name: value.slice(0, at), reason: value.slice(at + 3) };
}

// The source name of a browser selection.
export function browserSourceName(files) {
  if (!files.length) return '';
  const first = files[0];
  const relative = first.webkitRelativePath || '';
  if (relative) return relative.split('/')[0];
  if (files.length === 1) return first.name;
  return `${files.length.toLocaleString()} selected files`;
}

export const totalSize = (files) => files.reduce((sum, file) => sum + count(file.size), 0);
