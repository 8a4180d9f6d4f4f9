// The reporter each test file runs with under tests/run.js: every test as it ends, and the
// file's diagnostics, as one line of JSON each behind a mark that sets it apart from anything a
// test prints itself. The counts that end a run are run.js's, over all files: this file's own
// (which follow its last plan) are left out.

export const MARK = '\u0001hb-test ';

export default async function* reportLines(events) {
  let ended = false;
  for await (const { type, data } of events) {
    if (type === 'test:plan' && data.nesting === 0) ended = true;
    if (type === 'test:pass' || type === 'test:fail') {
      const error = data.details?.error;
      yield `${MARK}${JSON.stringify({
        type,
        name: data.name,
        nesting: data.nesting,
        suite: data.details?.type === 'suite',
        skip: data.skip,
        todo: data.todo,
        duration: data.details?.duration_ms ?? 0,
        cancelled: error?.failureType === 'cancelledByParent',
        cause: error === undefined ? undefined : String(error?.cause?.stack ?? error?.cause ?? error?.stack ?? error),
      })}\n`;
    } else if (type === 'test:diagnostic' && !ended) {
      yield `${MARK}${JSON.stringify({ type, nesting: data.nesting, message: data.message })}\n`;
    }
  }
}
