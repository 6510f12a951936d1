// Loaded before skyloop's runtime starts (--pre-js): instantiates FluidSynth's own WebAssembly module
// (fluidsynth.js beside the program, a single-file emscripten build that sets a global `Module`) in a
// scope of its own, and holds it in Module.skyFluid for fluid_bridge.js. The runtime waits for it.
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  addRunDependency('fluidsynth');
  var start = function (text) {
    var fluid = { print: function () {}, printErr: function (t) { err('fluidsynth: ' + t); } };
    var ready = new Promise(function (resolve) { fluid.onRuntimeInitialized = resolve; });
    // The file reads and writes `Module`, `document` and `window` at its top level.
    var mod = new Function('Module', 'document', 'window', text + '\nreturn Module;')(fluid, undefined, undefined);
    ready.then(function () {
      Module.skyFluid = mod;
      removeRunDependency('fluidsynth');
    });
  };
  if (ENVIRONMENT_IS_NODE) {
    start(require('fs').readFileSync(require('path').join(__dirname, 'fluidsynth.js'), 'utf8'));
  } else if (Module['skyFluidSource']) {
    start(Module['skyFluidSource']);
  } else {
    fetch(locateFile('fluidsynth.js')).then(function (r) { return r.text(); }).then(start);
  }
});
