// The page's player: opens a movie from the file chooser, a drop or ?src=URL, shows its frames
// in the canvas at the movie's rate and plays its first playable track through WebAudio; the
// picture follows the sound's clock (or the page's clock for a silent movie).
//   index.html?src=URL&frame=N&paused=1   frame N (1-based) shown paused, then
//   document.body.dataset.state = "ready" (or "error" with dataset.error)
//   &piece=BYTES                          the size of each range request (default 1 MB, at
//                                         least 1 KB)
// A movie from a URL comes in pieces through range requests, as playing needs them, or whole
// from a server that does not honour ranges.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const canvas = $('picture');
  const context = canvas.getContext('2d');
  const params = new URLSearchParams(location.search);
  const seekStepSeconds = 5;

  let vexo = null;       // the loaded engine
  let movie = null;      // the open movie
  let image = null;      // ImageData over the engine's pixels (remade when they move)
  let audio = null;      // the sound's state (makeAudio) when the movie has a playable track
  let playing = false;
  let shown = 0;         // frame number in the canvas
  let originFrame = 1;   // the clock's 0 is this frame's start
  let clockStart = 0;    // page or audio clock at originFrame
  let lateFrames = 0;    // frames drawn after the following one was already due
  let decodeMs = 0, decodedFrames = 0;  // time in the engine while playing, and its frames
  let volume = 1, muted = false;
  let pieces = null;     // the Pieces of a movie fetched by ranges, while some are missing
  let waiting = false;   // playing waits for pieces
  let seekToken = 0;     // the latest seek (an earlier one waiting for its pieces gives way)
  let trackChoice = -1;  // the chosen track's position (-1: the first playable)
  let figures = params.get('figures') === '1';
  let recordSound = false;  // the tests keep what is handed to WebAudio (vexoPage.recordSound)

  function setState(state, message) {
    document.body.dataset.state = state;
    if (message !== undefined) document.body.dataset.error = message;
    else delete document.body.dataset.error;
    $('message').textContent = message || '';
  }

  function fail(message) {
    stop();
    setState('error', message);
  }

  function frameSeconds() {
    return movie.rateDenominator / movie.rateNumerator;
  }

  // The sound's clock while it runs; the page's clock for a silent movie, and until the
  // browser lets sound start (it may wait for a click or a key).
  function soundClock() {
    return audio !== null && audio.context.state === 'running';
  }
  let clockIsSound = false;
  function now() {
    return clockIsSound ? audio.context.currentTime : performance.now() / 1000;
  }
  function anchorClock() {
    clockIsSound = soundClock();
    originFrame = shown;
    clockStart = now();
  }

  function draw() {
    // The canvas takes the pixels straight from the engine's memory: no copy of our own.
    const pixels = movie.decodeView();
    if (!image || image.data !== pixels) image = new ImageData(pixels, movie.width, movie.height);
    context.putImageData(image, 0, 0);
    shown = movie.current;
    $('seek').value = shown;
    $('time').textContent = `${shown} / ${movie.frames}`;
    if (figures) $('figures').textContent = Vexo.figuresLine(movie.realtime(0));
  }

  // --- sound ------------------------------------------------------------------------------

  // The chooser lists the playable tracks by ID; shown when there are several.
  function listTracks() {
    const chooser = $('track');
    chooser.textContent = '';
    let playable = 0;
    for (let t = 0; t < movie.tracks; ++t) {
      const info = movie.trackInfo(t);
      if (!info.playable) continue;
      ++playable;
      const option = document.createElement('option');
      option.value = t;
      option.textContent = `Track ${info.id} (${info.channels === 2 ? 'stereo' : 'mono'}, ${info.rate} Hz)`;
      chooser.appendChild(option);
    }
    chooser.hidden = playable < 2;
    if (playable) chooser.value = trackChoice >= 0 ? trackChoice : chooser.options[0].value;
  }

  // The sound is a timeline of the track's decoded bytes, byte 0 at the movie's time 0, decoded
  // frame by frame as the frames come in: the chain runs from frame 1 in order, exact; after a
  // seek past where the chain has got to, a jump run starts at the frame before the one whose
  // packet holds the seek's time (so that its cross-fade is the one playing through gives),
  // placed where the packets are expected to lie (past the chain's last, each frame brings a
  // frame's time of sound). The chain takes over as the frames before come in.
  const soundAhead = 0.5;     // seconds of sound handed to WebAudio ahead of its clock
  const sliceSeconds = 0.25;  // the longest piece of sound handed over at once

  class SoundRun {
    constructor(decoder, first, at) {
      this.decoder = decoder;
      this.first = first;  // its first frame
      this.next = first;   // the next frame to decode
      this.at = at;        // where its first frame's sound starts on the timeline
      this.bytes = new Uint8Array(1 << 16);
      this.length = 0;
      this.starts = [at];  // where the sound of frame first + i starts
    }
    get end() {
      return this.at + this.length;
    }
    step() {
      const pcm = this.decoder.frame(this.next++);
      if (this.length + pcm.length > this.bytes.length) {
        const grown = new Uint8Array(Math.max(2 * this.bytes.length, this.length + pcm.length));
        grown.set(this.bytes.subarray(0, this.length));
        this.bytes = grown;
      }
      this.bytes.set(pcm, this.length);
      this.length += pcm.length;
      this.starts.push(this.end);
    }
    close() {
      this.decoder.close();
    }
  }

  function makeAudio() {
    if (audio) closeAudio();
    for (let t = trackChoice >= 0 ? trackChoice : 0; t < movie.tracks; ++t) {
      const info = movie.trackInfo(t);
      if (!info.playable) continue;
      const AudioContextClass = window.AudioContext || window.webkitAudioContext;
      if (!AudioContextClass) return;
      const ctx = new AudioContextClass();
      const gain = ctx.createGain();
      gain.connect(ctx.destination);
      const frameBytes = 2 * info.channels;
      audio = {context: ctx, gain, track: info.id, position: t, rate: info.rate, channels: info.channels,
               frameBytes, perSecond: info.rate * frameBytes, chain: null, jump: null,
               sources: new Set(), fedTo: 0, log: []};
      audio.chain = new SoundRun(movie.soundDecoder(t), 1, 0);
      applyVolume();
      advanceSound();
      return;
    }
  }

  function closeAudio() {
    stopSound();
    audio.chain.close();
    if (audio.jump) audio.jump.close();
    audio.context.close();
    audio = null;
  }

  function frameIn(n) {
    if (!pieces) return true;
    const span = movie.frameSpan(n);
    return pieces.has(span.offset, span.end);
  }

  // Decodes the sound of the frames that have come in, in order.
  function advanceSound() {
    if (!audio) return;
    const chain = audio.chain;
    while (chain.next <= movie.frames && frameIn(chain.next)) chain.step();
    const jump = audio.jump;
    if (jump && chain.next >= jump.next) {  // the chain holds all the jump run did
      jump.close();
      audio.jump = null;
    }
    if (audio.jump) while (jump.next <= movie.frames && frameIn(jump.next)) jump.step();
  }

  // The timeline byte at `seconds` of the movie, on a sample frame.
  function soundByte(seconds) {
    const n = Math.max(0, Math.floor(seconds * audio.rate + 1e-7));
    return n * audio.frameBytes;
  }

  // The frame whose packet holds timeline byte b: known within the chain, guessed past it.
  function soundHolder(b) {
    const chain = audio.chain;
    if (b < chain.end) {
      let lo = 0, hi = chain.next - chain.first;  // starts[lo] <= b < starts[hi]
      while (hi - lo > 1) {
        const mid = (lo + hi) >> 1;
        if (chain.starts[mid] <= b) lo = mid;
        else hi = mid;
      }
      return chain.first + lo;
    }
    const perFrame = audio.perSecond * frameSeconds();
    return Math.min(movie.frames, chain.next + Math.floor((b - chain.end) / perFrame));
  }

  // The run that plays timeline byte b: the chain up to its end, the jump run past it.
  function soundRun(b) {
    return b >= audio.chain.end && audio.jump ? audio.jump : audio.chain;
  }

  // The sound from frame n on comes next: a jump run when the chain is not there yet.
  function placeSound(n) {
    if (!audio) return;
    const b = soundByte((n - 1) * frameSeconds());
    const chain = audio.chain;
    let first = 0;
    if (b >= chain.end && chain.next <= movie.frames) first = Math.max(chain.next, soundHolder(b) - 1);
    if (first <= chain.next) {  // the chain holds that sound, or gets there first
      if (audio.jump) audio.jump.close();
      audio.jump = null;
      return;
    }
    const jump = audio.jump;
    if (jump && jump.first <= first && first <= jump.next && b >= jump.at) return;  // under way
    if (jump) jump.close();
    const perFrame = audio.perSecond * frameSeconds();
    const guess = chain.end + (first - chain.next) * perFrame;
    audio.jump = new SoundRun(movie.soundDecoder(audio.position), first,
                              guess - (guess % audio.frameBytes));
    advanceSound();
  }

  // The bytes [start, end) of the frames that the sound up to the end of frame `to` comes from
  // and that have not been decoded yet; null when that sound is at hand (or will not come).
  function soundNeed(to) {
    if (!audio) return null;
    const b1 = soundByte(to * frameSeconds());
    const run = soundRun(Math.max(0, b1 - audio.frameBytes));
    if (run.end >= b1) return null;
    const last = soundHolder(Math.max(0, b1 - 1));
    if (run.next > last) return null;  // all it should take is in (a shorter sound plays shorter)
    return [movie.frameSpan(run.next).offset, movie.frameSpan(last).end];
  }

  // An AudioBuffer of interleaved 16-bit samples.
  function soundBuffer(samples) {
    const channels = audio.channels, frames = Math.floor(samples.length / channels);
    const buffer = audio.context.createBuffer(channels, frames, audio.rate);
    for (let c = 0; c < channels; ++c) {
      const data = buffer.getChannelData(c);
      for (let i = 0; i < frames; ++i) data[i] = samples[i * channels + c] / 32768;
    }
    return buffer;
  }

  // Hands WebAudio the sound of the next soundAhead seconds that it has not had yet, each piece
  // at its time on the audio clock.
  function feedSound() {
    if (!audio || !playing || waiting || !clockIsSound) return;
    const ctx = audio.context;
    const base = clockStart - (originFrame - 1) * frameSeconds();  // audio time of movie time 0
    const horizon = soundByte(ctx.currentTime - base + soundAhead);
    const slice = soundByte(sliceSeconds);
    while (audio.fedTo < horizon) {
      const b = audio.fedTo;
      const run = soundRun(b);
      if (b < run.at) {  // before the jump run's guessed start: nothing to play there
        audio.fedTo = run.at;
        continue;
      }
      let n = Math.min(run.end - b, slice);
      n -= n % audio.frameBytes;
      if (n <= 0) break;  // not decoded yet
      const frames = n / audio.frameBytes;
      const when = base + b / audio.perSecond;
      const skip = Math.max(0, ctx.currentTime - when);
      audio.fedTo = b + n;
      if (skip >= frames / audio.rate) continue;  // already past
      const buffer = soundBuffer(new Int16Array(run.bytes.buffer, b - run.at, n >> 1));
      const source = ctx.createBufferSource();
      source.buffer = buffer;
      source.connect(audio.gain);
      source.start(when + skip, skip);
      const sources = audio.sources;
      sources.add(source);
      source.onended = () => sources.delete(source);
      if (audio.log.length >= 4096 && !recordSound) audio.log.shift();
      audio.log.push({sample: b / audio.frameBytes, frames, exact: run === audio.chain,
                      missing: pieces ? pieces.missing : 0, buffer: recordSound ? buffer : null});
    }
  }

  // Sound from the shown frame's time on, with the clock anchored there.
  function startSound() {
    if (!audio) {
      anchorClock();
      return;
    }
    stopSound();
    if (audio.context.state === 'suspended') audio.context.resume();
    anchorClock();
    audio.fedTo = soundByte((shown - 1) * frameSeconds());
    feedSound();
  }

  function stopSound() {
    if (!audio) return;
    for (const source of audio.sources) {
      source.onended = null;
      source.stop();
      source.disconnect();
    }
    audio.sources.clear();
  }

  function applyVolume() {
    if (audio) audio.gain.gain.value = muted ? 0 : volume;
    $('mute').textContent = muted ? 'Unmute' : 'Mute';
  }

  // --- playing ----------------------------------------------------------------------------

  function play() {
    if (!movie || playing) return;
    if (shown >= movie.frames) {  // at the end: from the start again
      movie.seek(1);
      draw();
    }
    playing = true;
    $('play').textContent = 'Pause';
    // The shown frame is due now; the next at its own time.
    placeSound(shown);
    startSound();
    requestAnimationFrame(tick);
  }

  function stop() {
    playing = false;
    $('play').textContent = 'Play';
    stopSound();
  }

  function tick() {
    if (!playing || !movie) return;
    if (clockIsSound !== soundClock()) startSound();  // the sound has just started (or stopped) running
    if (waiting) {
      requestAnimationFrame(tick);
      return;
    }
    const elapsed = now() - clockStart;
    const due = Math.min(movie.frames, originFrame + Math.floor(elapsed / frameSeconds()));
    if (pieces) pieces.want(movie.frameSpan(shown).offset);
    const need = pieces && missing(due);
    if (need) {
      // The frames due, or those their sound comes from, have not come yet: the clock stops
      // until they have.
      waiting = true;
      stopSound();
      pieces.ensure(...need).then(() => {
        waiting = false;
        if (playing) startSound();
      }, (e) => fail(e.message));
      requestAnimationFrame(tick);
      return;
    }
    try {
      if (due > shown) {
        if (due > shown + 1) lateFrames += due - shown - 1;
        // Frames in between are decoded (each picture builds on the last) but neither
        // converted nor drawn.
        const start = performance.now();
        const from = movie.current;
        while (movie.current < due) {
          movie.next();
          if (movie.current < due) movie.decodeOnly();
        }
        draw();
        decodeMs += performance.now() - start;
        decodedFrames += movie.current - from;
      }
    } catch (e) {
      fail(e.message);
      return;
    }
    if (shown >= movie.frames && elapsed >= (movie.frames - originFrame + 1) * frameSeconds()) {
      stop();
      return;
    }
    feedSound();
    requestAnimationFrame(tick);
  }

  // The bytes [start, end) still missing for playing on to frame `due`: its picture (and those
  // before it) and its sound; null when all is in.
  function missing(due) {
    let start = Infinity, end = 0;
    if (due > shown) {
      const from = movie.frameSpan(shown + 1).offset, to = movie.frameSpan(due).end;
      if (!pieces.has(from, to)) [start, end] = [from, to];
    }
    const sound = soundNeed(Math.max(due, shown));
    if (sound && !pieces.has(...sound)) [start, end] = [Math.min(start, sound[0]), Math.max(end, sound[1])];
    return end > 0 ? [start, end] : null;
  }

  // The pieces frame n needs after a seek: from the key frame the decoding starts at.
  function seekSpan(n) {
    return [movie.frameSpan(movie.keyBefore(Math.max(1, n - 1))).offset, movie.frameSpan(n).end];
  }

  function seekTo(frame) {
    if (!movie) return;
    frame = Math.max(1, Math.min(movie.frames, frame | 0));
    const token = ++seekToken;
    if (pieces && !pieces.has(...seekSpan(frame))) {
      pieces.want(seekSpan(frame)[0]);
      pieces.ensure(...seekSpan(frame)).then(() => {
        if (token === seekToken) seekTo(frame);
      }, (e) => fail(e.message));
      return;
    }
    try {
      movie.seek(frame);
      draw();
    } catch (e) {
      fail(e.message);
      return;
    }
    placeSound(frame);
    if (playing) startSound();
  }

  // --- fetching in pieces -----------------------------------------------------------------

  function loadError(url, response) {
    return new Error(`Cannot load ${url}: ${response.status} ${response.statusText}`);
  }

  // bytes [start, end) of url: {bytes} from a 206 answer for exactly that start, or {whole}
  // when the server sent the whole movie instead (it does not honour ranges).
  async function fetchRange(url, start, end, signal) {
    const response = await fetch(url, {headers: {Range: `bytes=${start}-${end - 1}`}, signal});
    if (response.status === 200) return {whole: new Uint8Array(await response.arrayBuffer())};
    if (response.status !== 206) throw loadError(url, response);
    const range = /^bytes (\d+)-(\d+)\/(\d+|\*)$/.exec(response.headers.get('Content-Range') || '');
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (!range || Number(range[1]) !== start || bytes.length !== Number(range[2]) - start + 1) {
      throw new Error(`Cannot load ${url}: the server answered another range than asked`);
    }
    return {bytes, length: range[3] === '*' ? -1 : Number(range[3])};
  }

  // The movie's first bytes: its header, track table, frame index and first frame, which the
  // engine needs to open it. {whole} when the server sent everything (or does not honour
  // ranges), else {first, length, pieces}.
  async function fetchStart(url, pieceBytes) {
    let answer;
    const response = await fetch(url, {headers: {Range: `bytes=0-${pieceBytes - 1}`}});
    if (response.status === 416) {  // an empty file
      const whole = await fetch(url);
      if (!whole.ok) throw loadError(url, whole);
      return {whole: new Uint8Array(await whole.arrayBuffer())};
    }
    if (response.status === 200) return {whole: new Uint8Array(await response.arrayBuffer())};
    if (response.status !== 206) throw loadError(url, response);
    answer = /^bytes 0-(\d+)\/(\d+)$/.exec(response.headers.get('Content-Range') || '');
    let first = new Uint8Array(await response.arrayBuffer());
    if (!answer || first.length !== Number(answer[1]) + 1) {  // no total length: take it whole
      const whole = await fetch(url);
      if (!whole.ok) throw loadError(url, whole);
      return {whole: new Uint8Array(await whole.arrayBuffer())};
    }
    const length = Number(answer[2]);
    const word = (bytes, at) => (at + 4 <= bytes.length ? new DataView(bytes.buffer, bytes.byteOffset).getUint32(at, true) : 0);
    // The tables' end from the header, then the first frame's end from the index; the engine
    // checks them all when it opens the movie.
    for (let round = 0; round < 2 && first.length < length && first.length >= 44; ++round) {
      const indexAt = 44 + 12 * word(first, 40);
      const need = Math.min(length, round === 0 ? indexAt + 4 * (word(first, 16) + 1)
                                                : Math.max(indexAt + 8, (word(first, indexAt + 4) & ~1) >>> 0));
      if (need <= first.length) continue;
      const more = await fetchRange(url, first.length, need);
      if (more.whole) return {whole: more.whole};
      const joined = new Uint8Array(need);
      joined.set(first);
      joined.set(more.bytes, first.length);
      first = joined;
    }
    if (first.length >= length) return {whole: first.subarray(0, length)};
    return {first, length, pieces: new Pieces(url, length, pieceBytes, first.length)};
  }

  // The pieces of a movie fetched by range requests, one request at a time: those playing needs
  // first, then on from where it reads, until every piece is in. Each arriving piece goes to
  // sink(offset, bytes).
  class Pieces {
    constructor(url, length, pieceBytes, have) {
      this.url = url;
      this.length = length;
      this.pieceBytes = pieceBytes;
      this.count = Math.ceil(length / pieceBytes);
      this.present = new Uint8Array(this.count);
      for (let p = 0; (p + 1) * pieceBytes <= have; ++p) this.present[p] = 1;
      this.missing = this.present.reduce((n, v) => n + (v ? 0 : 1), 0);
      this.next = 0;
      this.waiters = [];
      this.busy = false;
      this.error = null;
      this.sink = null;     // takes each piece: sink(offset, bytes)
      this.arrived = null;  // told after each answer, once its pieces count as in
      this.abort = new AbortController();
    }

    has(start, end) {
      for (let p = Math.floor(start / this.pieceBytes); p * this.pieceBytes < end && p < this.count; ++p) {
        if (!this.present[p]) return false;
      }
      return true;
    }

    // Playing reads at `offset` now: the fetching goes on from there.
    want(offset) {
      this.next = Math.min(this.count - 1, Math.floor(offset / this.pieceBytes));
      this.pump();
    }

    // Resolves when the bytes [start, end) are in.
    ensure(start, end) {
      if (this.error) return Promise.reject(this.error);
      if (this.has(start, end)) return Promise.resolve();
      return new Promise((resolve, reject) => {
        this.waiters.push({start, end, resolve, reject});
        this.want(start);
      });
    }

    whenComplete() {
      return this.ensure(0, this.length);
    }

    // The movie is closed: the request under way stops, and whoever waits waits on unheard.
    cancel() {
      this.error = new Error('closed');
      this.waiters = [];
      this.abort.abort();
    }

    fail(error) {
      this.error = this.error || error;
      for (const w of this.waiters) w.reject(this.error);
      this.waiters = [];
    }

    async pump() {
      if (this.busy || this.error || this.missing === 0) return;
      this.busy = true;
      try {
        while (this.missing > 0 && !this.error) {
          // The first missing piece of what was asked for last (a seek, the frames due), else
          // from where playing reads (then from the start), and the missing ones after it, up
          // to four in one request.
          let p = this.waiters.length ? Math.floor(this.waiters[this.waiters.length - 1].start / this.pieceBytes)
                                      : this.next;
          while (p < this.count && this.present[p]) ++p;
          if (p === this.count) p = this.present.indexOf(0);
          let q = p + 1;
          while (q < this.count && q < p + 4 && !this.present[q]) ++q;
          const start = p * this.pieceBytes, end = Math.min(this.length, q * this.pieceBytes);
          const answer = await fetchRange(this.url, start, end, this.abort.signal);
          if (this.error) break;
          if (answer.whole) {  // the server stopped honouring ranges: everything at once
            if (answer.whole.length < this.length) throw new Error(`Cannot load ${this.url}: the movie got shorter`);
            this.sink(0, answer.whole.subarray(0, this.length));
            this.present.fill(1);
            this.missing = 0;
          } else {
            this.sink(start, answer.bytes);
            for (let k = p; k < q; ++k) this.present[k] = 1;
            this.missing -= q - p;
          }
          if (this.arrived) this.arrived();
          this.waiters = this.waiters.filter((w) => {
            if (!this.has(w.start, w.end)) return true;
            w.resolve();
            return false;
          });
        }
      } catch (e) {
        if (!this.error) this.fail(e);
      } finally {
        this.busy = false;
      }
    }
  }

  // --- opening ----------------------------------------------------------------------------

  async function engine() {
    if (!vexo) vexo = await Vexo.load();
    return vexo;
  }

  // Opens the movie `makeMovie(vexo)` returns; `source` is its Pieces when it comes by range
  // requests (null when all its bytes are at hand).
  async function openMovie(makeMovie, source, startFrame, paused) {
    try {
      movie = makeMovie(await engine());
      canvas.width = movie.width;
      canvas.height = movie.height;
      canvas.classList.toggle('alpha', movie.alpha);
      image = null;
      $('seek').max = movie.frames;
      listTracks();
      pieces = source;
      if (pieces) {
        const opened = movie;
        pieces.sink = (offset, bytes) => opened.fill(offset, bytes);
        // Each frame's sound is decoded as soon as the frame is in.
        pieces.arrived = () => {
          if (movie === opened) advanceSound();
        };
        pieces.whenComplete().then(() => {
          if (movie === opened) pieces = null;
        }, () => {});
      }
      makeAudio();
      const first = Math.min(Math.max(startFrame, 1), movie.frames);
      if (pieces) await pieces.ensure(...seekSpan(first));
      if (first > 1) movie.seek(first);
      draw();
      placeSound(first);
    } catch (e) {
      if (movie) movie.close();
      movie = null;
      pieces = null;
      fail(e.message || String(e));
      return;
    }
    setState('ready');
    if (!paused) play();
  }

  function closeMovie() {
    stop();
    if (pieces) pieces.cancel();
    pieces = null;
    waiting = false;
    if (audio) closeAudio();
    if (movie) movie.close();
    movie = null;
    trackChoice = -1;
    lateFrames = decodeMs = decodedFrames = 0;
    setState('loading');
  }

  async function openBytes(bytes, startFrame, paused) {
    closeMovie();
    await openMovie((v) => v.open(bytes), null, startFrame, paused);
  }

  async function openUrl(url, startFrame, paused) {
    closeMovie();
    let opened;
    try {
      opened = await fetchStart(url, Math.max(1024, Number(params.get('piece')) || (1 << 20)));
    } catch (e) {
      fail(e.message || String(e));
      return;
    }
    if (opened.whole) await openBytes(opened.whole, startFrame, paused);
    else await openMovie((v) => v.openPart(opened.first, opened.length), opened.pieces, startFrame, paused);
  }

  async function openFile(file) {
    if (!file) return;
    await openBytes(new Uint8Array(await file.arrayBuffer()), 1, false);
  }

  // --- controls ---------------------------------------------------------------------------

  $('file').addEventListener('change', (e) => openFile(e.target.files[0]));
  const stage = document.body;
  stage.addEventListener('dragover', (e) => {
    e.preventDefault();
    $('stage').classList.add('drop');
  });
  stage.addEventListener('dragleave', () => $('stage').classList.remove('drop'));
  stage.addEventListener('drop', (e) => {
    e.preventDefault();
    $('stage').classList.remove('drop');
    openFile(e.dataTransfer.files[0]);
  });
  $('play').addEventListener('click', () => (playing ? stop() : play()));
  $('track').addEventListener('change', (e) => {
    if (!movie) return;
    trackChoice = Number(e.target.value);
    makeAudio();
    placeSound(shown);
    if (playing) startSound();
  });
  $('seek').addEventListener('input', (e) => seekTo(Number(e.target.value)));
  $('mute').addEventListener('click', () => {
    muted = !muted;
    applyVolume();
  });
  $('volume').addEventListener('input', (e) => {
    volume = Number(e.target.value);
    applyVolume();
  });
  function toggleFigures() {
    figures = !figures;
    $('figures').hidden = !figures;
    if (figures && movie) $('figures').textContent = Vexo.figuresLine(movie.realtime(0));
  }
  $('stats').addEventListener('click', toggleFigures);
  $('figures').hidden = !figures;
  function fullScreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else $('stage').requestFullscreen().catch(() => {});
  }
  $('full').addEventListener('click', fullScreen);
  const wakeSound = () => {
    if (audio && audio.context.state === 'suspended') audio.context.resume();
  };
  document.addEventListener('pointerdown', wakeSound);
  document.addEventListener('keydown', (e) => {
    wakeSound();
    if (e.target instanceof HTMLInputElement && e.target.type !== 'range') return;
    const step = movie ? Math.round(seekStepSeconds / frameSeconds()) : 0;
    switch (e.key) {
      case ' ': playing ? stop() : play(); break;
      case 'ArrowRight': seekTo(shown + (e.shiftKey ? 1 : step)); break;
      case 'ArrowLeft': seekTo(shown - (e.shiftKey ? 1 : step)); break;
      case 'ArrowUp': volume = Math.min(1, volume + 0.1); $('volume').value = volume; applyVolume(); break;
      case 'ArrowDown': volume = Math.max(0, volume - 0.1); $('volume').value = volume; applyVolume(); break;
      case 'm': case 'M': muted = !muted; applyVolume(); break;
      case 'q': case 'Q': toggleFigures(); break;
      case 'f': case 'F': fullScreen(); break;
      default: return;
    }
    e.preventDefault();
  });

  // An AudioBuffer's samples back as interleaved 16-bit ones.
  function fromBuffer(b) {
    const out = new Int16Array(b.length * b.numberOfChannels);
    for (let c = 0; c < b.numberOfChannels; ++c) {
      const data = b.getChannelData(c);
      for (let i = 0; i < b.length; ++i) out[i * b.numberOfChannels + c] = Math.round(data[i] * 32768);
    }
    return out;
  }

  // What the browser tests look at.
  window.vexoPage = {
    get playing() { return playing; },
    get shown() { return shown; },
    get lateFrames() { return lateFrames; },
    // Milliseconds in the engine per frame played (decoding, conversion and the canvas).
    get soundTrack() { return audio ? audio.track : null; },
    get decodeMsPerFrame() { return decodedFrames ? decodeMs / decodedFrames : 0; },
    // The sound decoded from frame 1 on as it is handed to WebAudio, back as interleaved 16-bit
    // samples (the whole track once every frame is in).
    soundPcm() {
      if (!audio) return null;
      const chain = audio.chain;
      return {rate: audio.rate, channels: audio.channels, track: audio.track,
              samples: Array.from(fromBuffer(soundBuffer(new Int16Array(chain.bytes.buffer, 0, chain.length >> 1))))};
    },
    // What has been handed to WebAudio while playing: each piece's first sample frame on the
    // track, its sample frames, whether it came from the chain from frame 1 (else from a jump
    // run after a seek), and how many pieces of the movie were still missing then.
    soundLog() {
      return audio ? audio.log.map(({sample, frames, exact, missing}) => ({sample, frames, exact, missing})) : [];
    },
    // Keeps the samples of what is handed to WebAudio from now on; soundHanded(i) gives those of
    // the log's entry i, interleaved.
    set recordSound(on) { recordSound = on; },
    soundHanded(i) {
      const entry = audio && audio.log[i];
      return entry && entry.buffer ? Array.from(fromBuffer(entry.buffer)) : null;
    },
    get piecesMissing() { return pieces ? pieces.missing : 0; },
    // Whether WebAudio's clock runs (a new context starts a moment after it is made).
    get soundRunning() { return soundClock(); },
  };

  const src = params.get('src');
  if (src) {
    openUrl(src, Number(params.get('frame')) || 1, params.get('paused') === '1');
  } else {
    setState('empty');
  }
})();
