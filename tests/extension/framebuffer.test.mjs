// The X screen read back from Xvfb's XWD file and written as PNG.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {inflateSync} from 'node:zlib';

import {cropImage, encodePng, readXwd} from './framebuffer.mjs';

// A ZPixmap XWD image as Xvfb writes it: 32 bits per pixel, least
// significant byte first, padded lines.
function xwd(width, height, pixels) {
  const name = Buffer.from('screen\0');
  const header = Buffer.alloc(100);
  const fields = [100 + name.length, 7, 2, 24, width, height, 0, 0, 32, 0, 32, 32, width * 4 + 8, 4, 0xff0000, 0xff00, 0xff, 8, 0, 0];
  fields.forEach((value, i) => header.writeUInt32BE(value, i * 4));
  const data = Buffer.alloc((width * 4 + 8) * height);
  pixels.forEach((pixel, i) => data.writeUInt32LE(pixel, Math.floor(i / width) * (width * 4 + 8) + (i % width) * 4));
  return Buffer.concat([header, name, data]);
}

test('an XWD screen becomes a PNG with the same pixels', () => {
  const image = readXwd(xwd(3, 2, [0xff0000, 0x00ff00, 0x0000ff, 0x102030, 0xffffff, 0x000000]));
  assert.deepEqual([image.width, image.height], [3, 2]);
  assert.deepEqual([...image.rgb], [255, 0, 0, 0, 255, 0, 0, 0, 255, 0x10, 0x20, 0x30, 255, 255, 255, 0, 0, 0]);

  const png = encodePng(image);
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.toString('latin1', 12, 16), 'IHDR');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [3, 2]);
  const idatLength = png.readUInt32BE(33);
  assert.equal(png.toString('latin1', 37, 41), 'IDAT');
  const rows = inflateSync(png.subarray(41, 41 + idatLength));
  assert.deepEqual([...rows], [0, ...image.rgb.subarray(0, 9), 0, ...image.rgb.subarray(9)]);
  // The closing chunk carries the checksum every PNG ends with.
  assert.equal(png.readUInt32BE(png.length - 4), 0xae426082);
});

test('a crop keeps the pixels inside the rectangle and stops at the image\'s edges', () => {
  const image = readXwd(xwd(3, 2, [0xff0000, 0x00ff00, 0x0000ff, 0x102030, 0xffffff, 0x000000]));
  const cases = [
    [{x: 1, y: 0, width: 2, height: 2}, 2, 2, [0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0]],
    [{x: -5, y: 1, width: 7, height: 9}, 2, 1, [0x10, 0x20, 0x30, 255, 255, 255]],
  ];
  for (const [rect, width, height, rgb] of cases) {
    const part = cropImage(image, rect);
    assert.deepEqual([part.width, part.height, [...part.rgb]], [width, height, rgb], JSON.stringify(rect));
  }
});
