// The extension's id follows from the public key in its manifest; the host
// manifests allow that id, so the two must agree.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {createHash} from 'node:crypto';
import {readFileSync} from 'node:fs';

const root = new URL('../../', import.meta.url);

// Chromium's rule: the first 128 bits of the key's SHA-256, one letter a-p per nibble.
function extensionId(base64Key) {
  const hex = createHash('sha256').update(Buffer.from(base64Key, 'base64')).digest('hex').slice(0, 32);
  return [...hex].map((nibble) => String.fromCharCode(97 + parseInt(nibble, 16))).join('');
}

test('the bundled id that the build allows is the id of extension/', () => {
  const manifest = JSON.parse(readFileSync(new URL('extension/manifest.json', root), 'utf8'));
  const cmake = readFileSync(new URL('CMakeLists.txt', root), 'utf8');
  const allowed = cmake.match(/set\(VEXLO_BUNDLED_EXTENSION_ID "([a-p]{32})"/);
  assert.ok(allowed, 'VEXLO_BUNDLED_EXTENSION_ID in CMakeLists.txt');
  assert.equal(extensionId(manifest.key), allowed[1]);
  assert.equal(manifest.manifest_version, 3);
  assert.ok(manifest.permissions.includes('nativeMessaging'));
});
