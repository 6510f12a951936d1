// The page's side of the browser build (--pre-js), for a window run on a canvas:
// - what lasts: the home folder (settings, kept mixes, the last replay) is kept in the browser's
//   IndexedDB (IDBFS), read before the program starts and written back a moment after it changes,
//   when the page is hidden and when it is left;
// - kept mixes can be downloaded as their replay files (skyloopMixes, skyloopDownload);
// - a touch the browser cancels (the system took it: an edge swipe, a call) is told from one lifted:
//   its identifier is noted here, before the window's own handler reports it as lifted, and the
//   program takes the note when it reads that (app/window_events.cpp).
// Under node (the `check` and headless runs of CI) none of it applies; there the host's file system is
// mounted at /host, so that a run reads its input and writes its outputs where the caller can see them.
var skyloopHome = '/home/web_user';
// (The runtime's own ENVIRONMENT_IS_NODE is not set yet where this file runs.)
var skyloopInNode = typeof process === 'object' && typeof process.versions === 'object' &&
                    typeof process.versions.node === 'string';
var skyloopMixDir = skyloopHome + '/.local/share/skyloop/mixes';

if (skyloopInNode) {
  // This emscripten fetches the wasm whenever fetch exists, which node's does not do for files:
  // without it, the runtime reads the file.
  globalThis.fetch = undefined;
  Module['preRun'] = Module['preRun'] || [];
  Module['preRun'].push(function () {
    FS.mkdir('/host');
    FS.mount(NODEFS, { root: '/' }, '/host');
  });
} else {
  Module['preRun'] = Module['preRun'] || [];
  Module['preRun'].push(function () {
    FS.mkdirTree(skyloopHome);
    FS.mount(IDBFS, {}, skyloopHome);
    addRunDependency('idbfs');
    FS.syncfs(true, function (e) {
      if (e) err('skyloop: the stored settings and mixes could not be read: ' + e);
      removeRunDependency('idbfs');
    });
  });

  var skyloopSyncing = false, skyloopSyncAgain = false;
  var skyloopStore = function () {
    if (skyloopSyncing) { skyloopSyncAgain = true; return; }
    skyloopSyncing = true;
    FS.syncfs(false, function (e) {
      if (e) err('skyloop: the settings and mixes could not be stored: ' + e);
      skyloopSyncing = false;
      if (skyloopSyncAgain) { skyloopSyncAgain = false; skyloopStore(); }
    });
  };
  Module['postRun'] = Module['postRun'] || [];
  Module['postRun'].push(function () { setInterval(skyloopStore, 2000); });
  document.addEventListener('visibilitychange', function () { if (document.hidden) skyloopStore(); });

  // (Capturing on the window, so that the note is there before the canvas's handler runs.)
  var skyloopCancelled = Module['skyloopCancelledTouches'] = new Set();
  window.addEventListener('touchcancel', function (e) {
    for (var i = 0; i < e.changedTouches.length; ++i) skyloopCancelled.add(e.changedTouches[i].identifier);
    // The window's handler prevents the default of every touch event it takes; a touchcancel has none
    // to prevent, and the browser would say so in the console each time.
    if (!e.cancelable) e.preventDefault = function () {};
  }, true);
  window.addEventListener('touchstart', function (e) {  // (a note the program never took goes)
    for (var i = 0; i < e.changedTouches.length; ++i) skyloopCancelled.delete(e.changedTouches[i].identifier);
  }, true);
  window.addEventListener('pagehide', skyloopStore);

  // The kept mixes' replay files, and a download of one (the desktop program plays it with --replay).
  Module['skyloopMixes'] = function () {
    try {
      return FS.readdir(skyloopMixDir).filter(function (n) { return /\.replay$/.test(n); });
    } catch (e) {
      return [];
    }
  };
  Module['skyloopDownload'] = function (name) {
    var data = FS.readFile(skyloopMixDir + '/' + name);
    var url = URL.createObjectURL(new Blob([data], { type: 'application/octet-stream' }));
    var a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 1000);
  };
}
