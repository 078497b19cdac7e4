// The engine's calls in JavaScript, over the WebAssembly module vexo_engine.js builds:
//   const vexo = await Vexo.load();            // or Vexo.load({wasmBinary}) under node
//   const movie = vexo.open(bytes);            // throws Error(message) when it cannot
//   vexo.openPart(bytes, length)               // the first bytes of a movie of `length` bytes;
//   movie.fill(offset, bytes)                  //   the rest as it comes (zeros until then)
//   movie.frameSpan(n), movie.keyBefore(n)     // where frame n lies; the key frame it needs
//   movie.width, .height, .frames, .rateNumerator, .rateDenominator, .tracks, .alpha
//   const rgba = movie.decode();               // the current frame, width*height*4 bytes
//   movie.decodeView()                         // the same without a copy (valid until the next call)
//   movie.decodeOnly()                         // decoded, not converted: a frame not shown
//   movie.convertView()                        // the decoded frame converted (again)
//   movie.next(); movie.seek(n); movie.current  // 1-based frames
//   movie.trackPcm(0)                          // {rate, channels, id, samples: Int16Array}
//   movie.soundDecoder(0)                      // {rate, channels, id, frame(n), close()}: the
//                                              //   track frame by frame (see there)
//   movie.close();
// A classic script in the browser (defines window.Vexo), a CommonJS module under node.
(function (root) {
  'use strict';

  class VexoMovie {
    constructor(engine, handle, at, length) {
      this.engine = engine;
      this.handle = handle;
      this.at = at;  // the movie's bytes in the engine's memory
      this.length = length;
      const fact = (i) => engine._vw_fact(handle, i) >>> 0;
      this.width = fact(0);
      this.height = fact(1);
      this.frames = fact(2);
      this.rateNumerator = fact(3);
      this.rateDenominator = fact(4);
      this.tracks = fact(5);
      this.alpha = fact(6) !== 0;
      this.bytes = this.width * this.height * 4;
      this.pixels = engine._malloc(Math.max(this.bytes, 1));
      this.stats = engine._malloc(14 * 4);
      this.soundDecoders = new Set();
    }

    // The 1-based number of the current frame.
    get current() {
      return this.engine._vw_fact(this.handle, 7) >>> 0;
    }

    // Decodes the current frame; a fresh copy of its RGBA pixels. Throws on a damaged frame.
    decode() {
      return this.decodeView().slice();
    }

    // Decodes the current frame; its RGBA pixels in the engine's memory, valid until the next
    // call on this movie (the engine's memory may move when it grows). No copy: the page hands
    // these straight to the canvas.
    decodeView() {
      if (!this.engine._vw_decode(this.handle, this.pixels)) throw new Error(lastError(this.engine));
      const buffer = this.engine.HEAPU8.buffer;
      if (!this.view || this.view.buffer !== buffer) {
        this.view = new Uint8ClampedArray(buffer, this.pixels, this.bytes);
      }
      return this.view;
    }

    // Converts the decoded current frame again; the same view as decodeView.
    convertView() {
      this.engine._vw_convert(this.handle, this.pixels);
      return new Uint8ClampedArray(this.engine.HEAPU8.buffer, this.pixels, this.bytes);
    }

    // Decodes the current frame without converting it: a frame passed over on the way to a
    // later one (each picture builds on the last).
    decodeOnly() {
      if (!this.engine._vw_decode(this.handle, 0)) throw new Error(lastError(this.engine));
    }

    next() {
      return this.engine._vw_next(this.handle) !== 0;
    }

    // Makes frame n current (not yet decoded).
    seek(n) {
      if (!this.engine._vw_seek(this.handle, n)) throw new Error(lastError(this.engine));
    }

    // Copies `bytes` into the movie at `offset` (the pieces of a movie opened with openPart).
    fill(offset, bytes) {
      if (!this.handle) throw new Error('The movie is closed.');
      if (offset < 0 || offset + bytes.length > this.length) throw new RangeError('outside the movie');
      this.engine.HEAPU8.set(bytes, this.at + offset);
    }

    // Frame n's (1-based) bytes: [offset, end).
    frameSpan(n) {
      const offset = this.engine._vw_frame(this.handle, n - 1, 0) >>> 0;
      return {offset, end: offset + (this.engine._vw_frame(this.handle, n - 1, 1) >>> 0)};
    }

    // The last key frame at or before frame n (1 when there is none): decoding frame n after a
    // seek reads the frames from there.
    keyBefore(n) {
      while (n > 1 && !this.engine._vw_frame(this.handle, n - 1, 2)) --n;
      return n;
    }

    trackInfo(position) {
      const t = (i) => this.engine._vw_track(this.handle, position, i) >>> 0;
      return {rate: t(0), channels: t(1), id: t(2), playable: t(3) !== 0};
    }

    // The whole track's 16-bit PCM, interleaved.
    trackPcm(position) {
      const e = this.engine;
      const info = this.trackInfo(position);
      const lengthAt = e._malloc(4);
      const at = e._vw_track_pcm(this.handle, position, lengthAt);
      const bytes = e.HEAPU32[lengthAt >> 2];
      e._free(lengthAt);
      if (!at) throw new Error(lastError(e));
      // One copy out of the engine's memory (a new array and a set would zero it first).
      info.samples = new Int16Array(e.HEAPU8.buffer.slice(at, at + (bytes & ~1)));
      return info;
    }

    // The track's sound frame by frame, for a movie whose frames come in pieces: frame(n) decodes
    // frame n's (1-based) packet after those handed in before and gives its 16-bit PCM bytes
    // (a fresh Uint8Array, empty for a frame without sound). Frames go in in their order, each
    // once its bytes are in; the first one handed in starts without a cross-fade, as after a
    // seek. close() frees the decoder (closing the movie frees it too).
    soundDecoder(position) {
      const e = this.engine;
      const info = this.trackInfo(position);
      const handle = e._vw_sound_open(this.handle, position);
      if (!handle) throw new Error(lastError(e));
      const lengthAt = e._malloc(4);
      const decoders = this.soundDecoders;
      let open = true;
      info.frame = (n) => {
        if (!open || !this.handle) throw new Error('The sound decoder is closed.');
        const at = e._vw_sound_frame(this.handle, handle, n - 1, lengthAt);
        return e.HEAPU8.slice(at, at + e.HEAPU32[lengthAt >> 2]);
      };
      info.close = () => {
        if (!open) return;
        open = false;
        decoders.delete(info);
        e._vw_sound_close(handle);
        e._free(lengthAt);
      };
      decoders.add(info);
      return info;
    }

    // The running figures of the last `frames` frames (0: the movie's own window).
    realtime(frames) {
      this.engine._vw_realtime(this.handle, this.stats, frames || 0);
      const v = new Uint32Array(this.engine.HEAPU8.buffer, this.stats, 14);
      const names = ['frame', 'rateNumerator', 'rateDenominator', 'window', 'elapsed', 'video',
                     'audio', 'read', 'idleRead', 'backgroundRead', 'blit', 'fillTarget',
                     'buffered', 'dataRate'];
      const out = {};
      names.forEach((n, i) => { out[n] = v[i]; });
      return out;
    }

    close() {
      if (!this.handle) return;
      for (const d of [...this.soundDecoders]) d.close();
      this.engine._vw_close(this.handle);
      this.engine._free(this.pixels);
      this.engine._free(this.stats);
      this.handle = 0;
    }
  }

  function lastError(engine) {
    return engine.UTF8ToString(engine._vw_error()) || 'The movie could not be opened.';
  }

  // The statistics line of the player's /Q, from realtime() figures.
  function figuresLine(s) {
    const div = (a, b) => (b ? Math.floor(a / b) : 0);
    const fps10 = s.elapsed ? Math.floor((s.window * 10000) / s.elapsed) : 0;
    const buf = Math.floor((Math.floor(((s.buffered + 1) * 1000) / (s.fillTarget + 1)) + 5) / 10);
    const pc = (v) => div(v * 100, s.elapsed);
    return `Fr: ${s.frame}, FPS: ${Math.floor(fps10 / 10)}.${fps10 % 10}, Buf: ${buf}%, ` +
           `Vid: ${pc(s.video)}%, Aud: ${pc(s.audio)}%, Blit: ${pc(s.blit)}%, ` +
           `Read: ${pc(s.read + s.idleRead)}%, Back: ${pc(s.backgroundRead)}%, Rate: ${s.dataRate}`;
  }

  const Vexo = {
    // Loads the engine; options go to the module (e.g. {wasmBinary} under node).
    async load(options) {
      const factory = root.VexoEngine || (typeof require === 'function' && require('./vexo_engine.js'));
      const engine = await factory(options || {});
      return {
        engine,
        open(bytes) {
          const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
          return this.openPart(data, data.length);
        },
        // A movie of `length` bytes of which the first bytes.length are at hand: enough for
        // its header, tables and first frame. The rest reads as zeros until fill() brings it.
        openPart(bytes, length) {
          const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
          length = Math.max(length, data.length);
          const at = engine._malloc(Math.max(length, 1));
          if (!at) throw new Error('Out of memory.');
          engine.HEAPU8.set(data, at);
          engine.HEAPU8.fill(0, at + data.length, at + length);
          const handle = engine._vw_open(at, length);  // takes the bytes, even on failure
          if (!handle) throw new Error(lastError(engine));
          return new VexoMovie(engine, handle, at, length);
        },
      };
    },
    figuresLine,
  };

  if (typeof module === 'object' && module.exports) module.exports = Vexo;
  else root.Vexo = Vexo;
})(typeof self !== 'undefined' ? self : globalThis);
