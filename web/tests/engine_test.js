// The wasm engine under node against the native build, on one movie:
//   node --no-experimental-fetch engine_test.js ENGINE_DIR VEXO MOVIE CASE
// CASE frames: every frame's RGBA hash equals the native `vexo decode --pixels` output;
//      audio:  every track's PCM equals `vexo decode --audio --track ID`;
//      seek:   seeking forward, back and to the same frame gives the full decode's pictures;
//      damaged: cut, garbled and hostile copies give an error or decode without a crash;
//      pieces: opened from its tables and first frame alone, each frame's bytes brought just
//              before it is decoded (the rest zeros), the pictures are the full decode's;
//      sound:  every track decoded frame by frame as the frames come in gives the native PCM,
//              and so does a decoder started after a seek, from its second frame on.
'use strict';
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {execFileSync} = require('child_process');

const [engineDir, vexo, moviePath, testCase] = process.argv.slice(2);
const Vexo = require(path.resolve(engineDir, 'vexo.js'));
const hash = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'vexo-web-'));

// The native pixels of every frame, alpha 255 for movies without alpha, as the page shows them.
function nativeFrames(movie) {
  const out = path.join(temp, 'pixels.raw');
  execFileSync(vexo, ['decode', moviePath, '--pixels', movie.alpha ? '6' : '4', '-o', out]);
  const raw = fs.readFileSync(out);
  const frameBytes = movie.width * movie.height * 4;
  assert.strictEqual(raw.length, frameBytes * movie.frames);
  const frames = [];
  for (let f = 0; f < movie.frames; ++f) {
    const frame = raw.subarray(f * frameBytes, (f + 1) * frameBytes);
    if (!movie.alpha) for (let i = 3; i < frame.length; i += 4) frame[i] = 255;
    frames.push(hash(frame));
  }
  return frames;
}

// The native PCM of the track with this ID: the samples of `vexo decode --audio`.
function nativeSound(id) {
  const out = path.join(temp, 'sound.wav');
  execFileSync(vexo, ['decode', moviePath, '--audio', '--track', String(id), '-o', out]);
  return fs.readFileSync(out).subarray(44);
}

const cases = {
  frames(vexoApi, bytes) {
    const movie = vexoApi.open(bytes);
    const expected = nativeFrames(movie);
    for (let f = 1; f <= movie.frames; ++f) {
      assert.strictEqual(movie.current, f);
      assert.strictEqual(hash(movie.decode()), expected[f - 1], `frame ${f}`);
      assert.strictEqual(movie.next(), f < movie.frames);
    }
    movie.close();
  },

  audio(vexoApi, bytes) {
    const movie = vexoApi.open(bytes);
    assert.ok(movie.tracks > 0, 'the movie has sound');
    for (let t = 0; t < movie.tracks; ++t) {
      const pcm = movie.trackPcm(t);
      const out = path.join(temp, 'sound.wav');
      execFileSync(vexo, ['decode', moviePath, '--audio', '--track', String(pcm.id), '-o', out]);
      const wav = fs.readFileSync(out);
      assert.strictEqual(wav.readUInt32LE(24), pcm.rate);
      assert.strictEqual(wav.readUInt16LE(22), pcm.channels);
      const native = wav.subarray(44);
      assert.ok(native.length > 0);
      assert.strictEqual(pcm.samples.byteLength, native.length, `track ${t} length`);
      assert.ok(Buffer.from(pcm.samples.buffer).equals(native), `track ${t} samples`);
    }
    movie.close();
  },

  seek(vexoApi, bytes) {
    const movie = vexoApi.open(bytes);
    const expected = nativeFrames(movie);
    const last = movie.frames;
    // Forward past key frames, back to the start, to the last, to the same frame twice, and
    // a step on after a seek.
    const targets = [Math.min(last, 11), 1, last, Math.ceil(last / 2), Math.ceil(last / 2), 2];
    for (const n of targets) {
      movie.seek(n);
      assert.strictEqual(movie.current, n);
      assert.strictEqual(hash(movie.decode()), expected[n - 1], `seek to ${n}`);
      if (n < last) {
        movie.next();
        assert.strictEqual(hash(movie.decode()), expected[n], `frame after seek to ${n}`);
      }
    }
    assert.throws(() => movie.seek(0));
    assert.throws(() => movie.seek(last + 1));
    movie.close();
  },

  pieces(vexoApi, bytes) {
    const whole = vexoApi.open(bytes);
    const expected = nativeFrames(whole);
    const firstEnd = whole.frameSpan(1).end;
    whole.close();
    // Played through, each frame's bytes arriving just in time.
    let movie = vexoApi.openPart(bytes.subarray(0, firstEnd), bytes.length);
    for (let f = 1; f <= movie.frames; ++f) {
      const {offset, end} = movie.frameSpan(f);
      movie.fill(offset, bytes.subarray(offset, end));
      assert.strictEqual(hash(movie.decode()), expected[f - 1], `frame ${f}`);
      movie.next();
    }
    movie.close();
    // Seeks, each movie holding only the frames from the key frame the seek starts at.
    for (const n of [movie.frames, Math.ceil(movie.frames / 2), 2]) {
      movie = vexoApi.openPart(bytes.subarray(0, firstEnd), bytes.length);
      const from = movie.frameSpan(movie.keyBefore(Math.max(1, n - 1))).offset;
      movie.fill(from, bytes.subarray(from, movie.frameSpan(n).end));
      movie.seek(n);
      assert.strictEqual(hash(movie.decode()), expected[n - 1], `seek to ${n}`);
      movie.close();
    }
    assert.throws(() => vexoApi.openPart(bytes.subarray(0, firstEnd), bytes.length).fill(bytes.length - 1, [1, 2]),
                  RangeError, 'a piece past the end');
  },

  // The page decodes the sound of a movie that comes in pieces frame by frame: the chain from
  // frame 1 as the frames arrive, and after a seek past it a decoder from the frame before the
  // one holding the seek's time, whose cross-fade into the next frame is the chain's.
  sound(vexoApi, bytes) {
    const whole = vexoApi.open(bytes);
    const firstEnd = whole.frameSpan(1).end;
    const tracks = whole.tracks;
    whole.close();
    assert.ok(tracks > 0, 'the movie has sound');
    for (let t = 0; t < tracks; ++t) {
      const movie = vexoApi.openPart(bytes.subarray(0, firstEnd), bytes.length);
      const chain = movie.soundDecoder(t);
      const native = nativeSound(chain.id);
      // starts[f - 1]: where frame f's sound starts in the track.
      const starts = [0], parts = [];
      for (let f = 1; f <= movie.frames; ++f) {
        const {offset, end} = movie.frameSpan(f);
        movie.fill(offset, bytes.subarray(offset, end));
        parts.push(chain.frame(f));
        starts.push(starts[f - 1] + parts[f - 1].length);
      }
      const all = Buffer.concat(parts);
      assert.strictEqual(all.length - (all.length % (2 * chain.channels)), native.length, `track ${t} length`);
      assert.ok(native.equals(all.subarray(0, native.length)), `track ${t} frame by frame`);
      assert.strictEqual(chain.frame(movie.frames + 1).length, 0, 'past the last frame: nothing');
      let jumps = 0;
      // A jump lands on a frame whose packet holds sound (the decoder's first block, without a
      // cross-fade, is then that frame's) with sound after it: the first such frame from each
      // place on. Packets may be empty, and sound may run ahead and end early.
      const landing = (from) => {
        for (let j = from; j < movie.frames; ++j) {
          if (parts[j - 1].length > 0 && starts[j] < starts[movie.frames]) return j;
        }
        return 0;
      };
      const places = [2, Math.ceil(movie.frames / 3), Math.ceil(movie.frames / 2)].map(landing);
      for (const j of new Set(places.filter((j) => j > 0))) {
        const jump = movie.soundDecoder(t);
        // Frame j's first block starts without a cross-fade; its length is the chain's.
        assert.strictEqual(jump.frame(j).length, parts[j - 1].length);
        const after = [];
        for (let f = j + 1; f <= movie.frames; ++f) after.push(jump.frame(f));
        assert.ok(Buffer.concat(after).equals(all.subarray(starts[j])), `track ${t}: from frame ${j + 1} after a jump to ${j}`);
        jump.close();
        ++jumps;
      }
      // Only a track whose sound all lies in its first frames leaves no place to jump to.
      if (jumps === 0) console.log(`track ${t}: no frame with sound after it to jump to`);
      movie.close();  // frees the chain's decoder too
      assert.throws(() => chain.frame(1), /closed/);
    }
  },

  damaged(vexoApi, bytes) {
    const refuse = (data, why) => assert.throws(() => vexoApi.open(data), Error, why);
    refuse(new Uint8Array(0), 'empty');
    refuse(bytes.subarray(0, 43), 'shorter than a header');
    refuse(bytes.subarray(0, bytes.length - 1), 'cut by one byte');
    refuse(bytes.subarray(0, bytes.length >> 1), 'cut in half');
    refuse(new TextEncoder().encode('<html>not found</html>'.padEnd(200)), 'not a movie');
    // Frame data garbled everywhere after the tables: every frame decodes or fails, no crash,
    // and the messages are texts.
    for (let seed = 1; seed <= 4; ++seed) {
      const copy = Uint8Array.from(bytes);
      let x = seed * 2654435761;
      for (let i = Math.floor(copy.length / 3); i < copy.length; i += 7) {
        x = (x * 1103515245 + 12345) >>> 0;
        copy[i] ^= x >>> 24;
      }
      let movie;
      try {
        movie = vexoApi.open(copy);
      } catch (e) {
        assert.ok(e.message.length > 0);
        continue;
      }
      for (let f = 1; f <= movie.frames; ++f) {
        try {
          movie.decode();
        } catch (e) {
          assert.ok(e.message.length > 0);
          break;
        }
        movie.next();
      }
      movie.close();
    }
  },
};

(async () => {
  const vexoApi = await Vexo.load({wasmBinary: fs.readFileSync(path.join(engineDir, 'vexo_engine.wasm'))});
  const bytes = new Uint8Array(fs.readFileSync(moviePath));
  try {
    cases[testCase](vexoApi, bytes);
  } finally {
    fs.rmSync(temp, {recursive: true, force: true});
  }
  console.log(`${testCase} ${path.basename(moviePath)}: ok`);
})().catch((e) => {
  console.error(e.stack || e);
  process.exit(1);
});
