// The FluidSynth C functions that src/audio/synth.cpp calls, for the browser build. FluidSynth runs as a
// WebAssembly module of its own (libfluidsynth from the npm package js-synthesizer), loaded before
// skyloop's runtime starts (see fluid_loader.js) and held in Module.skyFluid. Handles (settings,
// synth) are that module's pointers, passed through unchanged; strings, files and sample buffers are
// copied between the two modules' memories. fluid_synth_process mixes into the buffers it is given, as
// the native library does, and channels that share a buffer share it on the other side too.
mergeInto(LibraryManager.library, {
  $skyFluid__deps: [],
  $skyFluid: {
    strings: {},
    files: 0,
    // A NUL-terminated copy of one of our strings in FluidSynth's memory, kept (setting names repeat).
    str: function (ptr) {
      var s = UTF8ToString(ptr);
      return skyFluid.strings[s] || (skyFluid.strings[s] = skyFluid.alloc(s));
    },
    alloc: function (s) {
      var F = Module.skyFluid;
      var bytes = new TextEncoder().encode(s);
      var p = F._malloc(bytes.length + 1);
      F.HEAPU8.set(bytes, p);
      F.HEAPU8[p + bytes.length] = 0;
      return p;
    },
    // Buffers of fluid_synth_process on FluidSynth's side: one per distinct buffer of ours.
    proc: { frames: 0, count: 0, ours: null, theirs: null, fxTable: 0, outTable: 0, pool: 0, poolFloats: 0 },
  },

  new_fluid_settings__deps: ['$skyFluid'],
  new_fluid_settings: function () { return Module.skyFluid._new_fluid_settings(); },
  delete_fluid_settings: function (s) { Module.skyFluid._delete_fluid_settings(s); },
  fluid_settings_setint__deps: ['$skyFluid'],
  fluid_settings_setint: function (s, name, v) { return Module.skyFluid._fluid_settings_setint(s, skyFluid.str(name), v); },
  fluid_settings_setnum__deps: ['$skyFluid'],
  fluid_settings_setnum: function (s, name, v) { return Module.skyFluid._fluid_settings_setnum(s, skyFluid.str(name), v); },
  new_fluid_synth: function (s) { return Module.skyFluid._new_fluid_synth(s); },
  delete_fluid_synth: function (s) { Module.skyFluid._delete_fluid_synth(s); },
  // Messages of the other module stay there: its default log function prints them to the console.
  fluid_set_log_function: function (level, fn, data) { return 0; },

  fluid_synth_sfload__deps: ['$skyFluid', '$FS'],
  fluid_synth_sfload: function (synth, path, reset) {
    var F = Module.skyFluid;
    var data;
    try {
      data = FS.readFile(UTF8ToString(path));
    } catch (e) {
      return -1;
    }
    var name = '/soundfont' + (skyFluid.files++) + '.sf2';
    F.FS.writeFile(name, data);
    var namePtr = skyFluid.alloc(name);
    var id = F._fluid_synth_sfload(synth, namePtr, reset);
    F._free(namePtr);
    // The synth keeps the samples in its own memory: the file copy is not needed any more.
    try { F.FS.unlink(name); } catch (e) {}
    return id;
  },
  fluid_synth_noteon: function (s, c, k, v) { return Module.skyFluid._fluid_synth_noteon(s, c, k, v); },
  fluid_synth_noteoff: function (s, c, k) { return Module.skyFluid._fluid_synth_noteoff(s, c, k); },
  fluid_synth_cc: function (s, c, n, v) { return Module.skyFluid._fluid_synth_cc(s, c, n, v); },
  fluid_synth_program_select: function (s, c, id, b, p) { return Module.skyFluid._fluid_synth_program_select(s, c, id, b, p); },
  fluid_synth_set_channel_type: function (s, c, t) { return Module.skyFluid._fluid_synth_set_channel_type(s, c, t); },
  fluid_synth_all_sounds_off: function (s, c) { return Module.skyFluid._fluid_synth_all_sounds_off(s, c); },
  fluid_synth_get_active_voice_count: function (s) { return Module.skyFluid._fluid_synth_get_active_voice_count(s); },
  fluid_synth_set_reverb_group_level: function (s, g, v) { return Module.skyFluid._fluid_synth_set_reverb_group_level(s, g, v); },
  fluid_synth_set_reverb_group_roomsize: function (s, g, v) { return Module.skyFluid._fluid_synth_set_reverb_group_roomsize(s, g, v); },

  fluid_synth_process__deps: ['$skyFluid'],
  fluid_synth_process: function (synth, len, nfx, fx, nout, out) {
    var F = Module.skyFluid;
    var st = skyFluid.proc;
    var n = nfx + nout;
    // Which of our buffers each pointer names; distinct ones get a buffer each on the other side.
    var key = [];
    for (var i = 0; i < nfx; ++i) key.push(HEAPU32[(fx >> 2) + i]);
    for (var i = 0; i < nout; ++i) key.push(HEAPU32[(out >> 2) + i]);
    var same = st.ours && st.frames === len && st.count === n;
    if (same) for (var i = 0; i < n; ++i) if (st.ours[i] !== key[i]) { same = false; break; }
    if (!same) {
      var distinct = [];
      var slot = [];
      for (var i = 0; i < n; ++i) {
        var at = distinct.indexOf(key[i]);
        if (at < 0) { at = distinct.length; distinct.push(key[i]); }
        slot.push(at);
      }
      if (st.pool) F._free(st.pool);
      if (st.fxTable) F._free(st.fxTable);
      st.pool = F._malloc(distinct.length * len * 4);
      st.fxTable = F._malloc(n * 4);
      st.outTable = st.fxTable + nfx * 4;
      for (var i = 0; i < n; ++i) F.HEAPU32[(st.fxTable >> 2) + i] = st.pool + slot[i] * len * 4;
      st.ours = key; st.distinct = distinct; st.frames = len; st.count = n;
    }
    var heap = F.HEAPF32;
    for (var d = 0; d < st.distinct.length; ++d)
      heap.set(HEAPF32.subarray(st.distinct[d] >> 2, (st.distinct[d] >> 2) + len), (st.pool >> 2) + d * len);
    var r = F._fluid_synth_process(synth, len, nfx, st.fxTable, nout, st.outTable);
    heap = F.HEAPF32;
    for (var d = 0; d < st.distinct.length; ++d)
      HEAPF32.set(heap.subarray((st.pool >> 2) + d * len, (st.pool >> 2) + (d + 1) * len), st.distinct[d] >> 2);
    return r;
  },
});
