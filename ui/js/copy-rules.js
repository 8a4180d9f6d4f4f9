// Where a browser-only copy writes a file and how it names a second copy. Pure, so the rules can
// be checked without a page.

// A display path as the folders and name to write under the chosen folder: empty, "." and ".."
// segments are dropped, so nothing can land outside it.
export function targetSegments(path) {
  return String(path ?? '')
    .split('/')
    .filter((part) => part !== '' && part !== '.' && part !== '..');
}

// "notes.txt" → ["notes", ".txt"]; a name whose only dot is its first character has no extension.
export function splitFileName(name) {
  const at = name.lastIndexOf('.');
  return at <= 0 ? [name, ''] : [name.slice(0, at), name.slice(at)];
}

// The n-th candidate for a second copy: "notes (2).txt".
export function numberedName(name, n) {
  const [stem, extension] = splitFileName(name);
  return `${stem} (${n})${extension}`;
}

// The conflict rule as the local copy service takes it.
export function serverConflictRule(rule) {
  if (rule === 'Keep both files') return 'keep-both';
  if (rule === 'Skip identical files') return 'skip-identical';
  return 'ask';
}
