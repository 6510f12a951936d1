// The browser's audio output (src/audio/audio_device_web.cpp calls these functions): an AudioWorklet
// that plays, on the browser's audio thread, what the main thread rendered ahead into its queue.
//
// The main thread renders between frames (a timer every 4 ms) and once a frame. The queue is kept
// `lead` ahead of what is heard, and the lead follows the longest time the main thread spent away
// between two renders in the last minute of sound: 1.25 times it and 12 ms more, at least 160 ms
// (at most 1.5 s); for the first 3 s of sound a guess of 100 ms counts too (the output's start).
// Almost always the main thread is back within 20 ms, and a lead of 30 ms would do; but now and then,
// on a loaded machine, it is away 80 to 140 ms with nothing to announce it (no long task of the page's
// own, or one the program cannot see coming), and the floor is what keeps those from running dry.
// A post is heard after the lead: that is its cost in tap-to-sound latency. A wait the program knows
// it is about to make (taking a picture back from the GPU, which waits out the frames the GPU is
// still drawing) is announced: that pump renders the wait's length more, and the wait counts towards
// the lead only by what it lasted beyond that. The worklet plays once its queue first holds the lead,
// and from then on counts an underrun each time it runs dry (and the frames it had to leave silent):
// Module.skyloopAudio.stats(), which also gives how the times away were spread.
//
// The first tap resumes the audio: browsers start an AudioContext suspended, and Chrome counts only
// the end of a touch (touchend, pointerup), not its start, as the gesture that may resume it. While
// the page is hidden its frames stop, so the audio is suspended too, and resumed when it is shown.
mergeInto(LibraryManager.library, {
  $skyOut__postset:
    "Module['skyloopAudioState'] = function () { return skyOut.ctx ? skyOut.ctx.state : 'none'; };",
  $skyOut: {
    ctx: null,
    node: null,
    rate: 48000,
    sent: 0,           // frames posted to the worklet
    report: null,      // the worklet's last report: {played, frame, underruns, missing, queued}
    lastPump: 0,       // performance.now() of the last pump while the audio ran
    guessMs: 100,      // the longest time away guessed for the first guessForMs of sound (see above)
    guessForMs: 3000,
    minLeadMs: 160,    // (see above)
    soundStart: 0,     // performance.now() when the sound first ran
    announcedMs: 0,    // the absence the last pump rendered ahead for
    window: [],        // the longest time away in each 5 s of the last minute of sound: {start, max}
    peakGapMs: 0,      // the longest of them
    leadMs: 0,
    maxLeadMs: 0,
    maxGapMs: 0,
    gapCounts: null,   // how many times away between two pumps lasted each whole ms (the last: 1 s and over)
    pumpStart: 0,
    maxRenderMs: 0,  // the longest a pump took to render
    longGaps: [],
    queuedAtLast: 0,
    hiddenSuspended: false,
    listeners: [],
    // The worklet's processor, started from a Blob of its source (the folder needs no file for it).
    processor: function () {
      class SkyloopOutput extends AudioWorkletProcessor {
        constructor() {
          super();
          this.queue = [];
          this.offset = 0;      // frames of queue[0] played
          this.queued = 0;
          this.played = 0;
          this.primed = false;  // the queue has held the lead once: from then on running dry is an underrun
          this.dry = false;
          this.underruns = 0;
          this.missing = 0;
          this.underrunTimes = [];
          this.nextReport = 0;
          this.port.onmessage = (e) => {
            const d = e.data;
            this.queue.push(d.samples);
            this.queued += d.samples.length / 2;
            if (this.queued >= d.prime) this.primed = true;
          };
        }
        process(inputs, outputs) {
          const left = outputs[0][0], right = outputs[0][1] || outputs[0][0];
          const n = left.length;
          let i = 0;
          if (this.primed) {
            while (i < n && this.queue.length) {
              const c = this.queue[0];
              const frames = c.length / 2;
              const take = Math.min(n - i, frames - this.offset);
              for (let k = 0, s = 2 * this.offset; k < take; ++k, s += 2) {
                left[i + k] = c[s];
                right[i + k] = c[s + 1];
              }
              i += take;
              this.offset += take;
              if (this.offset === frames) { this.queue.shift(); this.offset = 0; }
            }
            this.queued -= i;
            this.played += i;
          }
          if (i < n) {
            left.fill(0, i);
            right.fill(0, i);
            if (this.primed) {
              this.missing += n - i;
              if (!this.dry) { this.underruns++; this.underrunTimes.push(Math.round(currentTime * 1000)); if (this.underrunTimes.length > 30) this.underrunTimes.shift(); }
              this.dry = true;
            }
          } else {
            this.dry = false;
          }
          if (currentFrame >= this.nextReport) {
            this.nextReport = currentFrame + 1024;
            this.port.postMessage({ played: this.played, frame: currentFrame + n, primed: this.primed, underruns: this.underruns, underrunTimes: this.underrunTimes,
                                    missing: this.missing, queued: this.queued });
          }
          return true;
        }
      }
      registerProcessor('skyloop-output', SkyloopOutput);
    },
    // Frames posted but not played yet, as far as the main thread can tell: the worklet's last report,
    // less what the context has played since.
    queued: function () {
      var r = skyOut.report;
      if (!r) return skyOut.sent;
      var since = r.primed && skyOut.ctx.state === 'running' ?
                  Math.max(0, Math.round(skyOut.ctx.currentTime * skyOut.rate) - r.frame) : 0;
      var q = skyOut.sent - r.played - Math.min(since, r.queued);
      return Math.max(0, Math.min(skyOut.sent, q));
    },
    stats: function () {
      var r = skyOut.report || { underruns: 0, missing: 0, queued: 0, played: 0 };
      return { state: skyOut.ctx ? skyOut.ctx.state : 'none', underruns: r.underruns, missingFrames: r.missing,
               playedFrames: r.played, queuedFrames: r.queued, leadMs: skyOut.leadMs, maxLeadMs: skyOut.maxLeadMs,
               peakGapMs: skyOut.peakGapMs, maxGapMs: skyOut.maxGapMs, maxRenderMs: skyOut.maxRenderMs, longGaps: skyOut.longGaps,
               underrunTimes: r.underrunTimes, sampleRate: skyOut.rate, gapMs: skyOut.gapQuantiles([0.5, 0.99, 0.999]),
               baseLatencyMs: skyOut.ctx && skyOut.ctx.baseLatency ? 1000 * skyOut.ctx.baseLatency : 0 };
    },
    // The times away between two pumps below which the fractions qs of them lay (ms).
    gapQuantiles: function (qs) {
      var c = skyOut.gapCounts, total = 0, out = [];
      if (!c) return qs.map(function () { return 0; });
      for (var i = 0; i < c.length; ++i) total += c[i];
      qs.forEach(function (q) {
        var want = q * total, seen = 0, i = 0;
        while (i < c.length - 1 && seen + c[i] < want) seen += c[i++];
        out.push(i + 1);
      });
      return out;
    },
    on: function (target, type, fn) {
      target.addEventListener(type, fn, true);
      skyOut.listeners.push([target, type, fn]);
    },
  },

  skyOut_open__deps: ['$skyOut'],
  skyOut_open: function (sampleRate) {
    var AC = typeof AudioContext !== 'undefined' ? AudioContext : typeof webkitAudioContext !== 'undefined' ? webkitAudioContext : null;
    if (!AC || typeof AudioWorkletNode === 'undefined') return 0;
    var ctx;
    try {
      ctx = new AC({ sampleRate: sampleRate, latencyHint: 'interactive' });
    } catch (e) {
      return 0;
    }
    if (!ctx.audioWorklet || ctx.sampleRate !== sampleRate) {
      ctx.close();
      return 0;
    }
    skyOut.ctx = ctx;
    Module['skyloopAudio'] = skyOut;
    skyOut.rate = sampleRate;
    skyOut.sent = 0;
    skyOut.report = null;
    skyOut.soundStart = 0;
    var url = URL.createObjectURL(new Blob(['(' + skyOut.processor.toString() + ')();'], { type: 'text/javascript' }));
    ctx.audioWorklet.addModule(url).then(function () {
      URL.revokeObjectURL(url);
      if (skyOut.ctx !== ctx) return;
      var node = new AudioWorkletNode(ctx, 'skyloop-output', { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
      node.port.onmessage = function (e) { skyOut.report = e.data; };
      node.connect(ctx.destination);
      skyOut.node = node;
    }, function (e) {
      err('skyloop: the audio output could not start: ' + e);
    });
    var resume = function () { if (ctx.state === 'suspended' && !document.hidden) ctx.resume(); };
    ['touchend', 'pointerup', 'mouseup', 'keydown', 'click'].forEach(function (type) { skyOut.on(document, type, resume); });
    skyOut.on(document, 'visibilitychange', function () {
      if (document.hidden && ctx.state === 'running') {
        skyOut.hiddenSuspended = true;
        ctx.suspend();
      } else if (!document.hidden && skyOut.hiddenSuspended) {
        skyOut.hiddenSuspended = false;
        ctx.resume();
      }
    });
    return 1;
  },

  // How many frames to render now: what brings the queue up to the lead, and aheadMs more when the
  // main thread is about to be away that long (a wait for the GPU): an absence announced so is
  // covered by what was rendered for it, and only what it lasted beyond that counts towards the lead.
  skyOut_wanted__deps: ['$skyOut'],
  skyOut_wanted: function (aheadMs) {
    var ctx = skyOut.ctx;
    if (!skyOut.node) return 0;
    var now = performance.now();
    skyOut.pumpStart = now;
    if (ctx.state === 'running') {
      if (!skyOut.soundStart) skyOut.soundStart = now;
      var w = skyOut.window;
      if (!w.length || now - w[w.length - 1].start >= 5000) w.push({ start: now, max: 0 });
      while (w[0].start < now - 60000) w.shift();
      if (skyOut.lastPump) {
        var gap = now - skyOut.lastPump;
        w[w.length - 1].max = Math.max(w[w.length - 1].max, gap - skyOut.announcedMs);
        skyOut.maxGapMs = Math.max(skyOut.maxGapMs, gap);
        if (!skyOut.gapCounts) skyOut.gapCounts = new Uint32Array(1001);
        skyOut.gapCounts[Math.min(1000, Math.floor(gap))]++;
        if (gap > 100) { skyOut.longGaps.push([Math.round(ctx.currentTime * 1000), Math.round(gap), skyOut.queuedAtLast]); if (skyOut.longGaps.length > 30) skyOut.longGaps.shift(); }
      }
      skyOut.lastPump = now;
    } else {
      skyOut.lastPump = 0;  // a suspended context's time away is no frame's
    }
    skyOut.announcedMs = skyOut.lastPump ? aheadMs : 0;
    var peak = 0;
    skyOut.window.forEach(function (b) { peak = Math.max(peak, b.max); });
    if (!skyOut.soundStart || now - skyOut.soundStart < skyOut.guessForMs) peak = Math.max(peak, skyOut.guessMs);
    skyOut.peakGapMs = peak;
    skyOut.leadMs = Math.min(1500, Math.max(skyOut.minLeadMs, 1.25 * peak + 12));
    skyOut.maxLeadMs = Math.max(skyOut.maxLeadMs, skyOut.leadMs);
    var lead = Math.round((skyOut.leadMs + aheadMs) * skyOut.rate / 1000);
    var q = skyOut.queued();
    skyOut.queuedAtLast = Math.round(1000 * (q + Math.max(0, lead - q)) / skyOut.rate);
    return Math.max(0, lead - q);
  },

  skyOut_send__deps: ['$skyOut'],
  skyOut_send: function (ptr, frames) {
    var spent = performance.now() - skyOut.pumpStart;
    skyOut.maxRenderMs = Math.max(skyOut.maxRenderMs, spent);
    var samples = HEAPF32.slice(ptr >> 2, (ptr >> 2) + 2 * frames);
    skyOut.sent += frames;
    skyOut.node.port.postMessage({ samples: samples, prime: Math.round(skyOut.leadMs * skyOut.rate / 1000) }, [samples.buffer]);
  },

  skyOut_close__deps: ['$skyOut'],
  skyOut_close: function () {
    skyOut.listeners.forEach(function (l) { l[0].removeEventListener(l[1], l[2], true); });
    skyOut.listeners = [];
    if (skyOut.node) skyOut.node.disconnect();
    if (skyOut.ctx) skyOut.ctx.close();
    skyOut.node = null;
    skyOut.ctx = null;
  },
});
