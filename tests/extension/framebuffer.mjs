// Reads the screen of a private X server started with "Xvfb -fbdir DIR":
// DIR/Xvfb_screen0 holds the screen as an XWD image, which becomes a PNG
// here without any image tool installed.
import {deflateSync} from 'node:zlib';

// Where the pixels of a ZPixmap XWD image with 24 or 32 bits per pixel sit,
// from its first 100 bytes.
export function xwdLayout(header) {
  const field = (i) => header.readUInt32BE(i * 4);
  const format = field(2);
  const bitsPerPixel = field(11);
  if (format !== 2 || (bitsPerPixel !== 32 && bitsPerPixel !== 24)) {
    throw new Error(`unsupported XWD image (format ${format}, ${bitsPerPixel} bits per pixel)`);
  }
  const masks = [field(13 + 1), field(13 + 2), field(13 + 3)]; // red, green, blue
  return {
    width: field(4),
    height: field(5),
    start: field(0) + field(19) * 12, // after the header and the colour map
    bytesPerLine: field(12),
    step: bitsPerPixel / 8,
    leastFirst: field(7) === 0,
    shifts: masks.map((mask) => Math.log2(mask & -mask)),
  };
}

// Where pixel (x, y) starts in the image.
export const xwdOffset = (layout, x, y) => layout.start + y * layout.bytesPerLine + x * layout.step;

// The red, green and blue of the pixel whose bytes start at `at`.
export function xwdPixel(layout, bytes, at) {
  let pixel = 0;
  for (let b = 0; b < layout.step; b++) {
    const byte = bytes[at + b];
    pixel += layout.leastFirst ? byte * 2 ** (8 * b) : byte * 2 ** (8 * (layout.step - 1 - b));
  }
  return layout.shifts.map((shift) => Math.floor(pixel / 2 ** shift) & 0xff);
}

// The pixels of the image, as RGB.
export function readXwd(buffer) {
  const layout = xwdLayout(buffer);
  const {width, height} = layout;
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) rgb.set(xwdPixel(layout, buffer, xwdOffset(layout, x, y)), (y * width + x) * 3);
  }
  return {width, height, rgb};
}

// The part of an RGB image inside {x, y, width, height}, clipped to the image.
export function cropImage(image, rect) {
  const x = Math.max(0, Math.round(rect.x));
  const y = Math.max(0, Math.round(rect.y));
  const width = Math.min(image.width, Math.round(rect.x + rect.width)) - x;
  const height = Math.min(image.height, Math.round(rect.y + rect.height)) - y;
  const rgb = Buffer.alloc(width * height * 3);
  for (let row = 0; row < height; row++) {
    const from = ((y + row) * image.width + x) * 3;
    image.rgb.copy(rgb, row * width * 3, from, from + width * 3);
  }
  return {width, height, rgb};
}

const CRC_TABLE = Array.from({length: 256}, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// An 8-bit RGB PNG.
export function encodePng({width, height, rgb}) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 2; // RGB
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) rgb.copy(rows, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
