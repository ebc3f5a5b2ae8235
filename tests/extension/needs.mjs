// A test that lacks something it needs (a browser, a test root, a tool): run
// by hand it is skipped and says what is missing; in the test command's run
// and in CI it fails and says so, since there every part must be present.
import assert from 'node:assert/strict';
import {test} from 'node:test';

export const everythingNeeded = (env = process.env) => env.CI === 'true' || env.VEXLO_NEEDS_ALL === '1';

export function testNeeding(title, missing, options, body) {
  if (missing.length && everythingNeeded()) {
    test(title, options, () => assert.fail(`missing: ${missing.join(', ')}`));
    return;
  }
  test(title, {...options, skip: missing.length ? `missing: ${missing.join(', ')}` : false}, body);
}
