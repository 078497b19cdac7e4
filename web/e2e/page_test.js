// The page in headless chromium, driven by puppeteer-core, against the native vexo:
//   node page_test.js SERVE_DIR VEXO CASE
// SERVE_DIR holds the built page and test-movies/ (made by the WebMovies fixture).
// CASE pixels | sound | seek | pause | damaged | keeps-up | ranges | tracks.
'use strict';
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {execFileSync, spawn} = require('child_process');
const puppeteer = require('puppeteer-core');

const [serveDir, vexo, testCase] = process.argv.slice(2);
const movies = path.join(serveDir, 'test-movies');
const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'vexo-page-'));
const browserPath = process.env.VEXO_CHROMIUM || '/usr/bin/chromium';

function facts(file) {
  const info = execFileSync(vexo, ['info', file]).toString();
  const [w, h] = /picture_size: (\d+)x(\d+)/.exec(info).slice(1).map(Number);
  return {width: w, height: h, frames: Number(/frame_count: (\d+)/.exec(info)[1]),
          alpha: /alpha: yes/.test(info)};
}

// Frame n (1-based) of the native pixels, as the page contract says the canvas holds it.
const decoded = new Map();
function nativeFrame(file, n) {
  const f = facts(file);
  if (!decoded.has(file)) {
    const out = path.join(temp, 'frames.raw');
    execFileSync(vexo, ['decode', file, '--pixels', f.alpha ? '6' : '4', '-o', out]);
    decoded.set(file, fs.readFileSync(out));
  }
  const bytes = f.width * f.height * 4;
  const raw = Buffer.from(decoded.get(file).subarray((n - 1) * bytes, n * bytes));
  if (!f.alpha) for (let i = 3; i < raw.length; i += 4) raw[i] = 255;
  return raw;
}

async function canvasPixels(page) {
  const data = await page.evaluate(() => {
    const c = document.getElementById('picture');
    const pixels = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < pixels.length; i += 0x8000) s += String.fromCharCode(...pixels.subarray(i, i + 0x8000));
    return {width: c.width, height: c.height, bytes: btoa(s)};
  });
  return {width: data.width, height: data.height, bytes: Buffer.from(data.bytes, 'base64')};
}

function samePixels(actual, expected, what) {
  assert.strictEqual(actual.length, expected.length, `${what}: size`);
  if (actual.equals(expected)) return;
  let i = 0;
  while (actual[i] === expected[i]) ++i;
  assert.fail(`${what}: pixel ${i >> 2} differs (byte ${i & 3}: ${actual[i]} against ${expected[i]})`);
}

// A 2D canvas keeps its pixels premultiplied by alpha: alpha and opaque pixels come back exact,
// colours under partial alpha within the rounding of that product, and none under alpha 0.
function sameThroughAlpha(actual, expected, what) {
  assert.strictEqual(actual.length, expected.length, `${what}: size`);
  let partial = 0;
  for (let i = 0; i < actual.length; i += 4) {
    const a = expected[i + 3];
    assert.strictEqual(actual[i + 3], a, `${what}: alpha of pixel ${i >> 2}`);
    if (a === 0) continue;
    if (a < 255) ++partial;
    const slack = a === 255 ? 0 : Math.ceil(255 / a);
    for (let c = 0; c < 3; ++c) {
      assert.ok(Math.abs(actual[i + c] - expected[i + c]) <= slack,
                `${what}: pixel ${i >> 2} byte ${c}: ${actual[i + c]} against ${expected[i + c]}`);
    }
  }
  assert.ok(partial > 0, `${what}: the movie has partial alpha`);
}

// A server of serveDir with serve.js's options; {base, stop()}.
async function serve(options) {
  const server = spawn(process.execPath, [path.join(__dirname, '..', 'serve.js'), serveDir, '0', ...options],
                       {stdio: ['ignore', 'pipe', 'inherit']});
  const base = await new Promise((resolve, reject) => {
    server.stdout.once('data', (d) => resolve(d.toString().trim()));
    server.once('exit', () => reject(new Error('the server did not start')));
  });
  return {base, stop: () => server.kill()};
}

// Where the interleaved samples `handed` lie in `native` within `slack` sample frames of sample
// frame `at`, leaving out their first `skip` samples: that sample frame, or -1.
function findNear(handed, native, at, channels, slack, skip) {
  for (let d = 0; d <= slack; ++d) {
    for (const f of d ? [at - d, at + d] : [at]) {
      const base = f * channels;
      if (base < 0 || base + handed.length > native.length) continue;
      let i = skip;
      while (i < handed.length && handed[i] === native[base + i]) ++i;
      if (i === handed.length) return f;
    }
  }
  return -1;
}

// The native sound of a track (the movie's first without an ID): {native (bytes), samples
// (Int16Array), channels, rate}.
function nativeSound(file, id) {
  const out = path.join(temp, 'sound.wav');
  execFileSync(vexo, ['decode', file, '--audio', ...(id === undefined ? [] : ['--track', String(id)]), '-o', out]);
  const wav = fs.readFileSync(out);
  const native = wav.subarray(44);
  return {native, samples: new Int16Array(native.buffer, native.byteOffset, native.length >> 1),
          channels: wav.readUInt16LE(22), rate: wav.readUInt32LE(24)};
}

// Opens `query` paused, keeps what is handed to WebAudio, runs `before` (a seek, a track
// chosen), then plays to the end: the sound log, each entry with its samples. Unless told
// otherwise, the first piece of sound must have been handed over while pieces of the movie were
// still missing.
async function playRecorded(page, base, query, before, beforeLastPiece = true) {
  const state = await open(page, base, query);
  assert.strictEqual(state.state, 'ready', state.error);
  await page.evaluate(() => { window.vexoPage.recordSound = true; });
  if (before) await before();
  // Nothing is fetched while paused at the first frame: the first sound is handed over at once.
  await page.waitForFunction(() => window.vexoPage.soundRunning, {timeout: 10000});
  await page.keyboard.press('Space');
  await page.waitForFunction(() => !window.vexoPage.playing, {timeout: 30000});
  const log = await page.evaluate(() => window.vexoPage.soundLog());
  assert.ok(log.length > 0 && (log[0].missing > 0 || !beforeLastPiece),
            `sound handed to WebAudio while pieces are missing: ${JSON.stringify(log)}`);
  for (let i = 0; i < log.length; ++i) {
    log[i].samples = Int16Array.from(await page.evaluate((k) => window.vexoPage.soundHanded(k), i));
  }
  return log;
}

// Each piece of sound in the log is the native sound at its place.
function handedAtItsPlace(log, sound, what) {
  for (const [i, e] of log.entries()) {
    assert.ok(e.exact, `${what}: piece ${i} from the frames in order`);
    assert.strictEqual(e.samples.length, e.frames * sound.channels);
    samePixels(Buffer.from(e.samples.buffer),
               sound.native.subarray(e.sample * 2 * sound.channels, (e.sample + e.frames) * 2 * sound.channels),
               `${what}: sound piece ${i} at ${e.sample}`);
  }
}

async function open(page, base, query) {
  await page.goto(`${base}index.html?${query}`);
  await page.waitForFunction(() => ['ready', 'error'].includes(document.body.dataset.state),
                             {timeout: 20000});
  return page.evaluate(() => ({state: document.body.dataset.state, error: document.body.dataset.error}));
}

const cases = {
  async pixels(page, base) {
    for (const name of ['sound', 'gray', 'alpha']) {
      const file = path.join(movies, `${name}.qvk`);
      const f = facts(file);
      for (const n of [1, 2, Math.ceil(f.frames / 2), f.frames]) {
        const state = await open(page, base, `src=test-movies/${name}.qvk&frame=${n}&paused=1`);
        assert.strictEqual(state.state, 'ready', `${name} frame ${n}: ${state.error}`);
        const shown = await canvasPixels(page);
        assert.deepStrictEqual([shown.width, shown.height], [f.width, f.height]);
        if (f.alpha) sameThroughAlpha(shown.bytes, nativeFrame(file, n), `${name} frame ${n}`);
        else samePixels(shown.bytes, nativeFrame(file, n), `${name} frame ${n}`);
      }
    }
  },

  async sound(page, base) {
    for (const name of ['sound', 'gray']) {
      const file = path.join(movies, `${name}.qvk`);
      const state = await open(page, base, `src=test-movies/${name}.qvk&paused=1`);
      assert.strictEqual(state.state, 'ready', state.error);
      const handed = await page.evaluate(() => window.vexoPage.soundPcm());
      assert.ok(handed, `${name}: no sound handed to WebAudio`);
      const out = path.join(temp, 'sound.wav');
      execFileSync(vexo, ['decode', file, '--audio', '-o', out]);
      const wav = fs.readFileSync(out);
      assert.strictEqual(handed.rate, wav.readUInt32LE(24));
      assert.strictEqual(handed.channels, wav.readUInt16LE(22));
      const native = wav.subarray(44);
      const samples = Buffer.from(Int16Array.from(handed.samples).buffer);
      samePixels(samples, native, `${name} sound`);
    }
  },

  async seek(page, base) {
    const file = path.join(movies, 'sound.qvk');
    const f = facts(file);
    let state = await open(page, base, 'src=test-movies/sound.qvk&frame=1&paused=1');
    assert.strictEqual(state.state, 'ready', state.error);
    const expectShown = async (n, what) => {
      assert.strictEqual(await page.evaluate(() => window.vexoPage.shown), n, what);
      samePixels((await canvasPixels(page)).bytes, nativeFrame(file, n), what);
    };
    await page.keyboard.down('Shift');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.up('Shift');
    await expectShown(2, 'shift+right: one frame on');
    await page.keyboard.press('ArrowRight');  // 5 seconds on, past the end: the last frame
    await expectShown(f.frames, 'right: to the last frame');
    await page.keyboard.press('ArrowLeft');
    await expectShown(f.frames - 75 > 1 ? f.frames - 75 : 1, 'left: 5 seconds back');
    // The seek bar.
    await page.evaluate(() => {
      const bar = document.getElementById('seek');
      bar.value = 13;
      bar.dispatchEvent(new Event('input'));
    });
    await expectShown(13, 'seek bar to 13');
    // A frame opened directly past a key frame.
    state = await open(page, base, 'src=test-movies/sound.qvk&frame=19&paused=1');
    await expectShown(19, 'opened at 19');
  },

  async pause(page, base) {
    const state = await open(page, base, 'src=test-movies/sound.qvk');
    assert.strictEqual(state.state, 'ready', state.error);
    await page.waitForFunction(() => window.vexoPage.shown >= 3, {timeout: 10000});
    await page.keyboard.press('Space');
    assert.strictEqual(await page.evaluate(() => window.vexoPage.playing), false);
    const held = await page.evaluate(() => window.vexoPage.shown);
    await new Promise((r) => setTimeout(r, 400));
    assert.strictEqual(await page.evaluate(() => window.vexoPage.shown), held, 'paused holds the frame');
    samePixels((await canvasPixels(page)).bytes, nativeFrame(path.join(movies, 'sound.qvk'), held),
               'the paused frame');
    await page.keyboard.press('Space');
    await page.waitForFunction((h) => window.vexoPage.shown > h, {timeout: 10000}, held);
    // Played to the end, it stops at the last frame.
    await page.waitForFunction(() => !window.vexoPage.playing, {timeout: 10000});
    assert.strictEqual(await page.evaluate(() => window.vexoPage.shown), facts(path.join(movies, 'sound.qvk')).frames);
  },

  // The 1280x720, 30 frames/s movie played through: the engine's time per frame (decoding,
  // conversion and the canvas) stays under the frame interval on average. The late frames
  // themselves are printed but not held to 0: on a loaded machine the browser's own timing
  // makes a few, whatever the engine does.
  async 'keeps-up'(page, base) {
    const f = facts(path.join(movies, 'hd.qvk'));
    assert.deepStrictEqual([f.width, f.height], [1280, 720]);
    const state = await open(page, base, 'src=test-movies/hd.qvk');
    assert.strictEqual(state.state, 'ready', state.error);
    await page.waitForFunction(() => !window.vexoPage.playing, {timeout: 60000});
    const played = await page.evaluate(() => ({shown: window.vexoPage.shown, late: window.vexoPage.lateFrames,
                                               ms: window.vexoPage.decodeMsPerFrame}));
    console.log(`late frames: ${played.late}, engine time per frame: ${played.ms.toFixed(2)} ms`);
    assert.strictEqual(played.shown, f.frames, 'played to the last frame');
    assert.ok(played.ms > 0 && played.ms < 1000 / 30, `the engine keeps up (${played.ms} ms a frame)`);
  },

  // A movie fetched in small pieces: opened at a frame past a key frame, then played to the
  // end, the pictures and the sound the whole movie's; from a server that does not honour
  // ranges, fetched whole in one request. From a slow server the sound plays before the last
  // piece is in: from the start, the native sound at its time; after a seek into a part not
  // fetched yet, the native sound within a block of its time (where the packets before lie is
  // guessed until they come).
  async ranges(page, base) {
    const file = path.join(movies, 'sound.qvk');
    const f = facts(file);
    let asked = [];
    page.on('request', (r) => {
      if (new URL(r.url()).pathname.endsWith('/sound.qvk')) asked.push(r.headers().range || 'whole');
    });
    const query = 'src=test-movies/sound.qvk&piece=2048&frame=19&paused=1';
    let state = await open(page, base, query);
    assert.strictEqual(state.state, 'ready', state.error);
    samePixels((await canvasPixels(page)).bytes, nativeFrame(file, 19), 'frame 19 from pieces');
    assert.ok(asked.length > 2 && asked.every((r) => r.startsWith('bytes=')), `asked for pieces: ${asked}`);
    assert.ok(asked.length < Math.ceil(fs.statSync(file).size / 2048) + 3, `no piece twice or more: ${asked}`);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => !window.vexoPage.playing, {timeout: 20000});
    assert.strictEqual(await page.evaluate(() => window.vexoPage.shown), f.frames);
    samePixels((await canvasPixels(page)).bytes, nativeFrame(file, f.frames), 'the last frame from pieces');
    const sound = nativeSound(file);
    const everyPiece = async (what) => {
      await page.waitForFunction(() => window.vexoPage.piecesMissing === 0, {timeout: 30000});
      const handed = await page.evaluate(() => window.vexoPage.soundPcm());
      samePixels(Buffer.from(Int16Array.from(handed.samples).buffer), sound.native, what);
    };
    await everyPiece('the sound once every piece is in');

    const whole = await serve(['--no-ranges']);
    try {
      asked = [];
      state = await open(page, whole.base, query);
      assert.strictEqual(state.state, 'ready', state.error);
      samePixels((await canvasPixels(page)).bytes, nativeFrame(file, 19), 'frame 19 fetched whole');
      assert.strictEqual(asked.length, 1, `one request: ${asked}`);
    } finally {
      whole.stop();
    }

    const slow = await serve(['--slow', '300']);
    const slowQuery = 'src=test-movies/sound.qvk&piece=1024&paused=1';
    try {
      // From the start: each piece handed over is the native sound at its place.
      let log = await playRecorded(page, slow.base, slowQuery);
      assert.strictEqual(log[0].sample, 0);
      handedAtItsPlace(log, sound, 'from the start');
      await everyPiece('the sound from a slow server once every piece is in');

      // A seek to frame 24, not fetched yet: the sound starts at its time, from the frames that
      // hold it, before those in front of them have come.
      const target = 24;
      log = await playRecorded(page, slow.base, slowQuery, async () => {
        await page.evaluate((n) => {
          const bar = document.getElementById('seek');
          bar.value = n;
          bar.dispatchEvent(new Event('input'));
        }, target);
        await page.waitForFunction((n) => window.vexoPage.shown === n, {timeout: 30000}, target);
      });
      assert.strictEqual(log[0].sample, Math.floor(((target - 1) * sound.rate) / 15), 'the sound starts at the frame');
      assert.ok(!log[0].exact, 'the first sound after the seek is decoded before the frames in front of it are in');
      const blockFrames = 2048;
      for (const [i, e] of log.entries()) {
        const at = findNear(e.samples, sound.samples, e.sample, sound.channels, blockFrames, 256);
        assert.ok(at >= 0, `sound piece ${i} (at ${e.sample}, ${e.exact ? 'chain' : 'jump'}) is the native sound near its time`);
      }
      await everyPiece('the sound after a seek once every piece is in');
    } finally {
      slow.stop();
    }
  },

  // A movie with two sound tracks: the chooser lists both by ID; the first plays until the
  // other is chosen.
  async tracks(page, base) {
    const file = path.join(movies, 'tracks.qvk');
    const state = await open(page, base, 'src=test-movies/tracks.qvk&paused=1');
    assert.strictEqual(state.state, 'ready', state.error);
    const chooser = await page.evaluate(() => {
      const c = document.getElementById('track');
      return {hidden: c.hidden, options: Array.from(c.options, (o) => [o.value, o.textContent])};
    });
    assert.deepStrictEqual(chooser, {hidden: false, options: [['0', 'Track 3 (stereo, 22050 Hz)'],
                                                              ['1', 'Track 9 (mono, 11025 Hz)']]});
    for (const [choice, id] of [[null, 3], ['1', 9], ['0', 3]]) {
      if (choice !== null) await page.select('#track', choice);
      const handed = await page.evaluate(() => window.vexoPage.soundPcm());
      assert.strictEqual(handed.track, id, `track ${id} handed to WebAudio`);
      const out = path.join(temp, 'sound.wav');
      execFileSync(vexo, ['decode', file, '--audio', '--track', String(id), '-o', out]);
      samePixels(Buffer.from(Int16Array.from(handed.samples).buffer), fs.readFileSync(out).subarray(44),
                 `track ${id}`);
    }
    // Fetched in pieces from a slow server, the other track chosen before the last piece is in
    // (the movie's first frame holds most of it, the rest comes in two answers): its sound plays
    // from the start, at its place.
    const slow = await serve(['--slow', '1000']);
    try {
      let missingThen = 0;
      const log = await playRecorded(page, slow.base, 'src=test-movies/tracks.qvk&piece=1024&paused=1', async () => {
        missingThen = await page.evaluate(() => {
          const chooser = document.getElementById('track');
          chooser.value = '1';
          chooser.dispatchEvent(new Event('change'));
          return window.vexoPage.piecesMissing;
        });
      }, false);
      assert.ok(missingThen > 0, 'the track is chosen while pieces are missing');
      assert.strictEqual(await page.evaluate(() => window.vexoPage.soundTrack), 9);
      assert.strictEqual(log[0].sample, 0);
      handedAtItsPlace(log, nativeSound(file, 9), 'track 9 from pieces');
    } finally {
      slow.stop();
    }
    const single = await open(page, base, 'src=test-movies/sound.qvk&paused=1');
    assert.strictEqual(single.state, 'ready', single.error);
    assert.ok(await page.evaluate(() => document.getElementById('track').hidden), 'no chooser for one track');
  },

  async damaged(page, base) {
    const good = fs.readFileSync(path.join(movies, 'sound.qvk'));
    const bad = {
      'cut.qvk': good.subarray(0, good.length >> 1),
      'empty.qvk': Buffer.alloc(0),
      'text.qvk': Buffer.from('<html>this is not a movie</html>\n'.repeat(4)),
      'header.qvk': good.subarray(0, 44),
    };
    for (const [name, bytes] of Object.entries(bad)) fs.writeFileSync(path.join(movies, name), bytes);
    for (const name of [...Object.keys(bad), 'missing.qvk']) {
      const state = await open(page, base, `src=test-movies/${name}&paused=1`);
      assert.strictEqual(state.state, 'error', `${name} is refused`);
      assert.ok(state.error && state.error.length > 3, `${name}: a message (${state.error})`);
      assert.strictEqual(await page.evaluate(() => document.getElementById('message').textContent),
                         state.error, `${name}: the message is on the page`);
    }
  },
};

(async () => {
  const server = spawn(process.execPath, [path.join(__dirname, '..', 'serve.js'), serveDir, '0'],
                       {stdio: ['ignore', 'pipe', 'inherit']});
  const base = await new Promise((resolve, reject) => {
    server.stdout.once('data', (d) => resolve(d.toString().trim()));
    server.once('exit', () => reject(new Error('the server did not start')));
  });
  const browser = await puppeteer.launch({
    executablePath: browserPath,
    headless: true,
    userDataDir: path.join(temp, 'profile'),
    args: ['--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu', '--disable-quic',
           '--no-first-run', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
  try {
    const page = await browser.newPage();
    page.on('pageerror', (e) => console.error('page error:', e.message));
    await cases[testCase](page, base);
    console.log(`${testCase}: ok`);
  } finally {
    await browser.close();
    server.kill();
    fs.rmSync(temp, {recursive: true, force: true});
  }
})().catch((e) => {
  console.error(e.stack || e);
  process.exit(1);
});
