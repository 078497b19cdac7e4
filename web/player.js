// The page's player: opens a movie from the file chooser, a drop or ?src=URL, shows its frames
// in the canvas at the movie's rate and plays its first playable track through WebAudio; the
// picture follows the sound's clock (or the page's clock for a silent movie).
//   index.html?src=URL&frame=N&paused=1   frame N (1-based) shown paused, then
//   document.body.dataset.state = "ready" (or "error" with dataset.error)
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
  let audio = null;      // {context, gain, buffer, source} when the movie has sound
  let playing = false;
  let shown = 0;         // frame number in the canvas
  let originFrame = 1;   // the clock's 0 is this frame's start
  let clockStart = 0;    // page or audio clock at originFrame
  let lateFrames = 0;    // frames drawn after the following one was already due
  let decodeMs = 0, decodedFrames = 0;  // time in the engine while playing, and its frames
  let volume = 1, muted = false;
  let figures = params.get('figures') === '1';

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

  function makeAudio() {
    audio = null;
    for (let t = 0; t < movie.tracks; ++t) {
      const info = movie.trackInfo(t);
      if (!info.playable) continue;
      const pcm = movie.trackPcm(t);
      const frames = pcm.samples.length / pcm.channels;
      if (!frames) return;
      const AudioContextClass = window.AudioContext || window.webkitAudioContext;
      if (!AudioContextClass) return;
      const ctx = new AudioContextClass();
      const buffer = ctx.createBuffer(pcm.channels, frames, pcm.rate);
      for (let c = 0; c < pcm.channels; ++c) {
        const data = buffer.getChannelData(c);
        for (let i = 0; i < frames; ++i) data[i] = pcm.samples[i * pcm.channels + c] / 32768;
      }
      const gain = ctx.createGain();
      gain.connect(ctx.destination);
      audio = {context: ctx, gain, buffer, source: null, track: pcm.id};
      applyVolume();
      return;
    }
  }

  function startSound(seconds) {
    if (!audio) return;
    stopSound();
    if (audio.context.state === 'suspended') audio.context.resume();
    if (seconds >= audio.buffer.duration) return;
    const source = audio.context.createBufferSource();
    source.buffer = audio.buffer;
    source.connect(audio.gain);
    source.start(0, Math.max(0, seconds));
    audio.source = source;
  }

  function stopSound() {
    if (audio && audio.source) {
      audio.source.stop();
      audio.source.disconnect();
      audio.source = null;
    }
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
    startSound((shown - 1) * frameSeconds());
    anchorClock();
    requestAnimationFrame(tick);
  }

  function stop() {
    playing = false;
    $('play').textContent = 'Play';
    stopSound();
  }

  function tick() {
    if (!playing || !movie) return;
    if (clockIsSound !== soundClock()) {  // the sound has just started (or stopped) running
      startSound((shown - 1) * frameSeconds());
      anchorClock();
    }
    const elapsed = now() - clockStart;
    const due = Math.min(movie.frames, originFrame + Math.floor(elapsed / frameSeconds()));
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
    requestAnimationFrame(tick);
  }

  function seekTo(frame) {
    if (!movie) return;
    frame = Math.max(1, Math.min(movie.frames, frame | 0));
    try {
      movie.seek(frame);
      draw();
    } catch (e) {
      fail(e.message);
      return;
    }
    if (playing) {
      startSound((shown - 1) * frameSeconds());
      anchorClock();
    }
  }

  // --- opening ----------------------------------------------------------------------------

  async function engine() {
    if (!vexo) vexo = await Vexo.load();
    return vexo;
  }

  async function openBytes(bytes, startFrame, paused) {
    stop();
    if (movie) movie.close();
    movie = null;
    if (audio) audio.context.close();
    audio = null;
    lateFrames = decodeMs = decodedFrames = 0;
    setState('loading');
    try {
      movie = (await engine()).open(bytes);
      canvas.width = movie.width;
      canvas.height = movie.height;
      canvas.classList.toggle('alpha', movie.alpha);
      image = null;
      $('seek').max = movie.frames;
      makeAudio();
      if (startFrame > 1) movie.seek(Math.min(startFrame, movie.frames));
      draw();
    } catch (e) {
      if (movie) movie.close();
      movie = null;
      fail(e.message || String(e));
      return;
    }
    setState('ready');
    if (!paused) play();
  }

  async function openUrl(url, startFrame, paused) {
    setState('loading');
    let bytes;
    try {
      const response = await fetch(url);
      if (!response.ok) throw new Error(`Cannot load ${url}: ${response.status} ${response.statusText}`);
      bytes = new Uint8Array(await response.arrayBuffer());
    } catch (e) {
      fail(e.message || String(e));
      return;
    }
    await openBytes(bytes, startFrame, paused);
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

  // What the browser tests look at.
  window.vexoPage = {
    get playing() { return playing; },
    get shown() { return shown; },
    get lateFrames() { return lateFrames; },
    // Milliseconds in the engine per frame played (decoding, conversion and the canvas).
    get decodeMsPerFrame() { return decodedFrames ? decodeMs / decodedFrames : 0; },
    // The sound handed to WebAudio, back as interleaved 16-bit samples.
    soundPcm() {
      if (!audio) return null;
      const b = audio.buffer, n = b.length, out = new Int16Array(n * b.numberOfChannels);
      for (let c = 0; c < b.numberOfChannels; ++c) {
        const data = b.getChannelData(c);
        for (let i = 0; i < n; ++i) out[i * b.numberOfChannels + c] = Math.round(data[i] * 32768);
      }
      return {rate: b.sampleRate, channels: b.numberOfChannels, track: audio.track,
              samples: Array.from(out)};
    },
  };

  const src = params.get('src');
  if (src) {
    openUrl(src, Number(params.get('frame')) || 1, params.get('paused') === '1');
  } else {
    setState('empty');
  }
})();
