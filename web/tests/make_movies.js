// Makes the web tests' movies with our encoder from pictures and sound drawn here:
//   node make_movies.js VEXO OUT_DIR
// sound.qvk: 99x61 (odd sizes), 15/1, stereo 22050 Hz, key frames every 8 frames;
// alpha.qvk: 64x48 with an alpha plane, 24/1; gray.qvk: 40x30 luma only, mono 8000 Hz, 7/2;
// tracks.qvk: 32x32, 10/1, two sound tracks (ID 3 stereo 22050 Hz, ID 9 mono 11025 Hz);
// hd.qvk: 1280x720, 30/1, 2 s with stereo 44100 Hz (the page must keep up with it).
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const {execFileSync} = require('child_process');

const [vexo, out] = process.argv.slice(2);
fs.mkdirSync(out, {recursive: true});

// A moving picture that the encoder cannot code trivially: gradients, a bar and noise.
function pixel(x, y, f, w, h) {
  let seed = (x * 73856093) ^ (y * 19349663) ^ (f * 83492791);
  seed = (seed ^ (seed >>> 13)) * 1274126177;
  const noise = ((seed >>> 24) & 31) - 16;
  const bar = Math.abs(x - ((f * 5) % w)) < 4 ? 120 : 0;
  const r = (x * 255) / w + noise + bar;
  const g = (y * 255) / h - noise;
  const b = ((x + y + f * 7) * 3) % 256;
  return [r, g, b].map((v) => Math.max(0, Math.min(255, Math.round(v))));
}

function y4m(file, w, h, frames, rate) {
  const cw = (w + 1) >> 1, ch = (h + 1) >> 1;
  const parts = [Buffer.from(`YUV4MPEG2 W${w} H${h} F${rate} Ip A1:1 C420jpeg\n`)];
  for (let f = 0; f < frames; ++f) {
    const Y = Buffer.alloc(w * h), U = Buffer.alloc(cw * ch), V = Buffer.alloc(cw * ch);
    for (let y = 0; y < h; ++y) {
      for (let x = 0; x < w; ++x) {
        const [r, g, b] = pixel(x, y, f, w, h);
        Y[y * w + x] = Math.round(0.299 * r + 0.587 * g + 0.114 * b);
        if (!(x & 1) && !(y & 1)) {
          U[(y >> 1) * cw + (x >> 1)] = Math.max(0, Math.min(255, Math.round(128 - 0.169 * r - 0.331 * g + 0.5 * b)));
          V[(y >> 1) * cw + (x >> 1)] = Math.max(0, Math.min(255, Math.round(128 + 0.5 * r - 0.419 * g - 0.081 * b)));
        }
      }
    }
    parts.push(Buffer.from('FRAME\n'), Y, U, V);
  }
  fs.writeFileSync(file, Buffer.concat(parts));
}

function wav(file, rate, channels, seconds) {
  const n = Math.floor(rate * seconds);
  const data = Buffer.alloc(n * channels * 2);
  for (let i = 0; i < n; ++i) {
    for (let c = 0; c < channels; ++c) {
      const v = Math.sin((2 * Math.PI * (330 + 220 * c) * i) / rate) * 9000 +
                Math.sin((2 * Math.PI * 47 * i) / rate) * 4000;
      data.writeInt16LE(Math.round(v), (i * channels + c) * 2);
    }
  }
  const h = Buffer.alloc(44);
  h.write('RIFF', 0); h.writeUInt32LE(36 + data.length, 4); h.write('WAVE', 8);
  h.write('fmt ', 12); h.writeUInt32LE(16, 16); h.writeUInt16LE(1, 20);
  h.writeUInt16LE(channels, 22); h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * channels * 2, 28); h.writeUInt16LE(channels * 2, 32);
  h.writeUInt16LE(16, 34); h.write('data', 36); h.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([h, data]));
}

const crcTable = Array.from({length: 256}, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function png(file, w, h, rgba) {
  const chunk = (type, body) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(body.length);
    const tb = Buffer.concat([Buffer.from(type), body]);
    const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(tb));
    return Buffer.concat([len, tb, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; ihdr[9] = 6;
  const raw = Buffer.alloc(h * (w * 4 + 1));
  for (let y = 0; y < h; ++y) rgba.copy(raw, y * (w * 4 + 1) + 1, y * w * 4, (y + 1) * w * 4);
  fs.writeFileSync(file, Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]));
}

// A large movie made fast: one wide picture drawn once, each frame a window on it that moves
// 6 pixels to the right and 2 down per frame, so every frame has motion and detail to code.
function panningY4m(file, w, h, frames, rate) {
  const W = w + 6 * frames, H = h + 2 * frames, cW = W >> 1, cH = H >> 1;
  const Y = Buffer.alloc(W * H), U = Buffer.alloc(cW * cH), V = Buffer.alloc(cW * cH);
  for (let y = 0; y < H; ++y) {
    for (let x = 0; x < W; ++x) {
      const [r, g, b] = pixel(x, y, 0, W, H);
      Y[y * W + x] = Math.round(0.299 * r + 0.587 * g + 0.114 * b);
      if (!(x & 1) && !(y & 1)) {
        U[(y >> 1) * cW + (x >> 1)] = Math.round(128 + (b - r) / 3);
        V[(y >> 1) * cW + (x >> 1)] = Math.round(128 + (r - g) / 3);
      }
    }
  }
  const parts = [Buffer.from(`YUV4MPEG2 W${w} H${h} F${rate} Ip A1:1 C420jpeg\n`)];
  for (let f = 0; f < frames; ++f) {
    parts.push(Buffer.from('FRAME\n'));
    for (let y = 0; y < h; ++y) parts.push(Y.subarray((y + 2 * f) * W + 6 * f, (y + 2 * f) * W + 6 * f + w));
    for (const plane of [U, V]) {
      for (let y = 0; y < h / 2; ++y) {
        const at = (y + f) * cW + 3 * f;
        parts.push(plane.subarray(at, at + w / 2));
      }
    }
  }
  fs.writeFileSync(file, Buffer.concat(parts));
}

const work = fs.mkdtempSync(path.join(out, 'content-'));
const encode = (args) => execFileSync(vexo, ['encode', ...args], {stdio: ['ignore', 'ignore', 'inherit']});

y4m(path.join(work, 'sound.y4m'), 99, 61, 30, '15:1');
wav(path.join(work, 'sound.wav'), 22050, 2, 2);
encode([path.join(work, 'sound.y4m'), '-o', path.join(out, 'sound.qvk'), '--keyint', '8',
        '--audio', path.join(work, 'sound.wav'), '--track-id', '5']);

y4m(path.join(work, 'gray.y4m'), 40, 30, 9, '7:2');
wav(path.join(work, 'gray.wav'), 8000, 1, 2.6);
encode([path.join(work, 'gray.y4m'), '-o', path.join(out, 'gray.qvk'), '--gray',
        '--audio', path.join(work, 'gray.wav')]);

fs.mkdirSync(path.join(work, 'alpha'));
for (let f = 0; f < 12; ++f) {
  const w = 64, h = 48, rgba = Buffer.alloc(w * h * 4);
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      const [r, g, b] = pixel(x, y, f, w, h);
      const a = Math.max(0, Math.min(255, Math.round(255 - Math.hypot(x - 32, y - 24) * 9 + f * 4)));
      rgba.set([r, g, b, a], (y * w + x) * 4);
    }
  }
  png(path.join(work, 'alpha', `${String(f).padStart(4, '0')}.png`), w, h, rgba);
}
encode([path.join(work, 'alpha', '%04d.png'), '-o', path.join(out, 'alpha.qvk'), '--alpha',
        '--rate', '24/1']);
y4m(path.join(work, 'tracks.y4m'), 32, 32, 10, '10:1');
wav(path.join(work, 'tracks3.wav'), 22050, 2, 1);
wav(path.join(work, 'tracks9.wav'), 11025, 1, 1);
encode([path.join(work, 'tracks.y4m'), '-o', path.join(out, 'tracks.qvk'), '--audio', path.join(work, 'tracks3.wav'),
        '--track-id', '3', '--audio', path.join(work, 'tracks9.wav'), '--track-id', '9']);

panningY4m(path.join(work, 'hd.y4m'), 1280, 720, 60, '30:1');
wav(path.join(work, 'hd.wav'), 44100, 2, 2);
encode([path.join(work, 'hd.y4m'), '-o', path.join(out, 'hd.qvk'), '--audio', path.join(work, 'hd.wav')]);
fs.rmSync(work, {recursive: true});
