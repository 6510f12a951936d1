// The audio engine's costs: one device-sized mix (256 frames) with many voices and the heap
// allocations made while mixing (goal 0); 60 s of the five-layer test music rendered offline against
// the same notes rendered by FluidSynth alone (goal: at least 0.9 times its speed); and the time from a
// post on the main thread to the first frame of the sound leaving the mixer in device mode (goal:
// within one 256-frame buffer).

#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "audio/audio_system.h"
#include "audio/bank.h"
#include "audio/bank_loader.h"
#include "platform/log.h"

// Counting the allocations of the mixing thread replaces the C allocator for this program: C++
// allocations, FluidSynth's and libsamplerate's all pass through malloc, and the aligned ones
// (OpenMP's, for one) through memalign and its kin.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
thread_local bool tCounting = false;
std::atomic<uint64_t> gAllocations{0};
}  // namespace

extern "C" {
void* malloc(size_t n) {
  if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t s) {
  if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, s);
}
void* realloc(void* p, size_t n) {
  if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
  if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
  if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(a, n);
}
int posix_memalign(void** p, size_t a, size_t n) {
  if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
  *p = __libc_memalign(a, n);
  return *p || n == 0 ? 0 : ENOMEM;
}
void free(void* p) { __libc_free(p); }
}

namespace {

namespace fs = std::filesystem;
using sky::AudioNameId;
constexpr int kRate = 48000;
constexpr sky::AudioObjectId kObject = 1;

/// A content folder with the test bank, its sample and a bank of many voices.
struct BenchContent {
  std::string root;
  BenchContent() {
    std::random_device rd;
    root = (fs::temp_directory_path() / ("skyloop-bench-" + std::to_string(rd()))).string();
    fs::create_directories(fs::path(root) / "banks");
    fs::create_directories(fs::path(root) / "sounds" / "test");
    const fs::path content = SKYLOOP_CONTENT_DIR;
    fs::copy_file(content / "banks" / "AudioTest.json", fs::path(root) / "banks" / "AudioTest.json");
    fs::copy_file(content / "sounds" / "test" / "voice_awake.wav", fs::path(root) / "sounds" / "test" / "voice_awake.wav");
    std::ofstream(fs::path(root) / "banks" / "Voices.json") << R"({
      "sounds": {
        "Chord": {"type": "notes", "program": 0, "loop": true, "reverb": 0.3,
                  "tracks": [{"step": 1, "seq": "C4+E4+G4+B4+D5+F5 _ _ _"}]},
        "Strings": {"type": "notes", "program": 48, "loop": true, "reverb": 0.3,
                    "tracks": [{"step": 2, "seq": "C3+G3+C4+E4 _ A2+E3+A3+C4 _"}]},
        "Loop": {"type": "sample", "file": "test/voice_awake.wav", "loop": true, "volume": 0.05}
      },
      "events": {
        "Play_Chord": [{"action": "play", "target": "Chord"}],
        "Play_Strings": [{"action": "play", "target": "Strings"}],
        "Play_Loop": [{"action": "play", "target": "Loop"}]
      }
    })";
  }
  ~BenchContent() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void Post(sky::audio::AudioSystem& a, const char* event) { a.PostEvent(AudioNameId(event), kObject, "bench"); }

/// The five-layer test music with every layer on, in its default variations.
void StartMusic(sky::audio::AudioSystem& a) {
  Post(a, "Play_Music");
  for (const char* e : {"Unmute_Keys", "Unmute_Pad", "Unmute_Bass", "Unmute_Bells", "Unmute_Drums"}) Post(a, e);
}

void BM_MixCallbackManyVoices(benchmark::State& state) {
  BenchContent content;
  sky::audio::AudioSystem audio;
  sky::audio::AudioConfig cfg;
  cfg.contentRoot = content.root;
  audio.Open(cfg);
  uint32_t id = 0;
  audio.LoadBank("AudioTest", &id);
  audio.LoadBank("Voices", &id);
  StartMusic(audio);
  for (const char* s : {"Keys_Arp", "Pad_High", "Bass_Walk", "Bells_Answer", "Drums_Full"}) {
    const std::string group(s, std::string_view(s).find('_'));
    audio.SetSwitch(AudioNameId(group), AudioNameId(s), kObject, "bench");
  }
  Post(audio, "Play_Voice");
  Post(audio, "Play_Rain");
  Post(audio, "Play_Snow");
  for (int i = 0; i < 8; ++i) Post(audio, "Play_Chord");    // 48 notes
  for (int i = 0; i < 6; ++i) Post(audio, "Play_Strings");  // 24 notes
  for (int i = 0; i < 24; ++i) Post(audio, "Play_Loop");    // 24 sample voices
  std::vector<float> buf(2 * 256);
  for (int i = 0; i < 2000; ++i) audio.RenderOffline(buf.data(), 256);  // past the first bar and switch
  audio.DeliverCallbacks();
  const uint64_t before = gAllocations.load();
  uint64_t calls = 0;
  for (auto _ : state) {
    tCounting = true;
    audio.RenderOffline(buf.data(), 256);
    tCounting = false;
    benchmark::DoNotOptimize(buf.data());
    ++calls;
    // Sounds start and end, and variations change at bars, while the mixer is measured.
    if (calls % 16 == 0) Post(audio, "Play_Click");
    if (calls % 64 == 0) audio.DeliverCallbacks();
    if (calls % 500 == 0) {
      const bool a = (calls / 500) % 2 == 0;
      audio.SetSwitch(AudioNameId("Keys"), AudioNameId(a ? "Keys_Chords" : "Keys_Arp"), kObject, "bench");
      audio.SetSwitch(AudioNameId("Drums"), AudioNameId(a ? "Drums_Beat" : "Drums_Full"), kObject, "bench");
      Post(audio, "Play_Voice");
    }
  }
  state.counters["allocs_per_callback"] = static_cast<double>(gAllocations.load() - before) / static_cast<double>(calls);
  state.counters["instances"] = audio.ActiveInstances();
  state.counters["cpu_share_of_realtime"] = benchmark::Counter(256.0 / kRate * static_cast<double>(calls),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  audio.Close();
}
BENCHMARK(BM_MixCallbackManyVoices)->Iterations(20000)->Unit(benchmark::kMicrosecond);

/// FluidSynth loads a soundfont with OpenMP threads that keep spinning for a while afterwards; the
/// timed renders start once they have gone to sleep, so that neither side pays for its load.
void SettleAfterSoundfontLoad() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

/// CPU time of the whole process: what a render costs whatever else runs on the machine.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/// What a side's render cost and what it gave: the output's level tells that both played the
/// same music as loud.
struct Rendered {
  double seconds = 0;
  double rmsDb = 0;
};

double RmsDb(double sumSquares, double samples) { return 10 * std::log10(std::max(1e-20, sumSquares / samples)); }

/// Both sides measure their output with this one loop, so that it costs them the same.
[[gnu::noinline]] double SumSquares(const float* v, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(v[i]) * v[i];
  return sum;
}

/// The same notes as the engine plays for the test music in its default variations, through one bare
/// FluidSynth synthesizer rendering 64-frame blocks (notes start and end on block boundaries, as in
/// the engine).
Rendered BareFluidSynth(const std::string& contentRoot, double seconds) {
  sky::audio::Bank bank;
  std::string error;
  if (sky::audio::LoadBankFile(contentRoot, "AudioTest", kRate, bank, error) != sky::AudioResult::Success) {
    sky::LogError(error);
    return {-1, 0};
  }
  const sky::audio::MusicDef& music = bank.musics[0];
  const double framesPerBeat = kRate * 60.0 / music.tempo;
  const int64_t loopFrames = std::llround(music.LengthBeats() * framesPerBeat);
  struct Event {
    int64_t frame;
    bool on;
    int channel, key, velocity;
  };
  std::vector<Event> loop;
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", kRate);
  fluid_settings_setint(settings, "synth.midi-channels", 16);
  fluid_settings_setint(settings, "synth.threadsafe-api", 0);
  fluid_settings_setint(settings, "synth.cpu-cores", 1);
  fluid_settings_setint(settings, "synth.polyphony", 256);
  fluid_settings_setint(settings, "synth.reverb.active", 1);
  fluid_settings_setint(settings, "synth.chorus.active", 0);
  fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);
  fluid_settings_setnum(settings, "synth.gain", 0.5);
  fluid_synth_t* synth = new_fluid_synth(settings);
  const int sf = fluid_synth_sfload(synth, sky::audio::kDefaultSoundfont, 1);
  fluid_synth_set_reverb_group_roomsize(synth, -1, 0.55);
  fluid_synth_set_reverb_group_level(synth, -1, 0.7);
  auto cc = [](float v) { return std::clamp(static_cast<int>(std::lround(v * 127)), 0, 127); };
  for (size_t l = 0; l < music.layers.size(); ++l) {
    const sky::audio::SoundDef& s = *music.layers[l].variations[static_cast<size_t>(music.layers[l].defaultVariation)].sound;
    const int ch = s.percussion ? 9 : static_cast<int>(l);
    fluid_synth_set_channel_type(synth, ch, s.percussion ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
    fluid_synth_program_select(synth, ch, sf, s.percussion ? 128 : s.bankNumber, s.program);
    fluid_synth_cc(synth, ch, 7, cc(std::sqrt(s.volume)));
    fluid_synth_cc(synth, ch, 10, cc((s.pan + 1) * 0.5f));
    fluid_synth_cc(synth, ch, 91, cc(s.reverb));
    fluid_synth_cc(synth, ch, 93, 0);
    const double lp = s.pattern.lengthBeats;
    for (double rep = 0; rep * lp < music.LengthBeats() - 1e-9; ++rep)
      for (const sky::audio::Note& n : s.pattern.notes) {
        const double beat = rep * lp + n.beat;
        if (n.beat >= lp - 1e-9 || beat >= music.LengthBeats() - 1e-9) continue;
        const int64_t at = std::llround(beat * framesPerBeat);
        const int64_t off = at + std::max<int64_t>(1, std::llround(n.beats * framesPerBeat));
        loop.push_back({at, true, ch, n.key, n.velocity});
        loop.push_back({off, false, ch, n.key, 0});
      }
  }
  // Within a block, note-offs go before note-ons (as the engine releases before it starts).
  std::stable_sort(loop.begin(), loop.end(), [](const Event& a, const Event& b) {
    const int64_t ba = a.frame / 64, bb = b.frame / 64;
    return ba != bb ? ba < bb : (a.on != b.on ? !a.on : false);
  });
  std::vector<float> left(64), right(64);
  SettleAfterSoundfontLoad();
  const int64_t total = static_cast<int64_t>(seconds * kRate);
  double squares = 0;
  const double start = ProcessCpuSeconds();
  size_t next = 0;
  int64_t loopStart = 0;
  for (int64_t block = 0; block < total; block += 64) {
    while (true) {
      if (next == loop.size()) {
        next = 0;
        loopStart += loopFrames;
      }
      const Event& e = loop[next];
      if (loopStart + e.frame >= block + 64) break;
      if (e.on) fluid_synth_noteon(synth, e.channel, e.key, e.velocity);
      else fluid_synth_noteoff(synth, e.channel, e.key);
      ++next;
    }
    fluid_synth_write_float(synth, 64, left.data(), 0, 1, right.data(), 0, 1);
    squares += SumSquares(left.data(), left.size()) + SumSquares(right.data(), right.size());
  }
  const double elapsed = ProcessCpuSeconds() - start;
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
  return {elapsed, RmsDb(squares, 2.0 * static_cast<double>(total))};
}

/// The engine as the game runs it (its output gain before the master limiter included).
Rendered Engine(const std::string& contentRoot, double seconds) {
  sky::audio::AudioSystem audio;
  sky::audio::AudioConfig cfg;
  cfg.contentRoot = contentRoot;
  cfg.outputGainDb = sky::audio::kGameOutputGainDb;
  audio.Open(cfg);
  uint32_t id = 0;
  audio.LoadBank("AudioTest", &id);
  StartMusic(audio);
  std::vector<float> buf(2 * 800);
  SettleAfterSoundfontLoad();
  const int frames = static_cast<int>(seconds * 60);
  double squares = 0;
  const double start = ProcessCpuSeconds();
  for (int f = 0; f < frames; ++f) {  // as a headless run: 800 frames and a delivery per frame
    audio.RenderOffline(buf.data(), 800);
    audio.DeliverCallbacks();
    squares += SumSquares(buf.data(), buf.size());
  }
  const double elapsed = ProcessCpuSeconds() - start;
  audio.Close();
  return {elapsed, RmsDb(squares, static_cast<double>(buf.size()) * frames)};
}

void BM_Music60sAgainstBareFluidSynth(benchmark::State& state) {
  const std::string root = SKYLOOP_CONTENT_DIR;
  constexpr double kSeconds = 60;
  std::vector<double> engine, bare, ratio;
  double engineDb = 0, bareDb = 0;
  for (auto _ : state) {
    // The two sides take turns, each going first every other time, so that neither is favoured by
    // what the machine does meanwhile; each pair gives a ratio, and the median of those is the
    // figure.
    const bool engineFirst = engine.size() % 2 == 0;
    Rendered e, b;
    if (engineFirst) e = Engine(root, kSeconds);
    b = BareFluidSynth(root, kSeconds);
    if (!engineFirst) e = Engine(root, kSeconds);
    engine.push_back(e.seconds);
    bare.push_back(b.seconds);
    ratio.push_back(b.seconds / e.seconds);
    engineDb = e.rmsDb;
    bareDb = b.rmsDb;
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["engine_realtime_factor"] = kSeconds / median(engine);
  state.counters["fluidsynth_realtime_factor"] = kSeconds / median(bare);
  state.counters["speed_vs_fluidsynth"] = median(ratio);
  state.counters["speed_vs_fluidsynth_best"] = *std::min_element(bare.begin(), bare.end()) /
                                               *std::min_element(engine.begin(), engine.end());
  state.counters["engine_rms_db"] = engineDb;
  state.counters["fluidsynth_rms_db"] = bareDb;
}
BENCHMARK(BM_Music60sAgainstBareFluidSynth)->Iterations(7)->Unit(benchmark::kMillisecond);

void BM_PostToFirstSampleOnDevice(benchmark::State& state) {
  BenchContent content;
  sky::audio::AudioSystem audio;
  sky::audio::AudioConfig cfg;
  cfg.contentRoot = content.root;
  cfg.device = true;
  cfg.deviceBufferFrames = 256;
  audio.Open(cfg);
  uint32_t id = 0;
  audio.LoadBank("AudioTest", &id);
  audio.SetLatencyProbe(true);
  StartMusic(audio);  // a busy mixer
  std::vector<double> samples;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(7));  // posts land anywhere in a buffer
    audio.TakeLatencySamples();
    Post(audio, "Play_Click");
    double seconds = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (seconds < 0 && std::chrono::steady_clock::now() < deadline) {
      audio.DeliverCallbacks();
      for (const auto& s : audio.TakeLatencySamples()) seconds = s.seconds;
      if (seconds < 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetIterationTime(std::max(0.0, seconds));
    samples.push_back(seconds);
  }
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2] * 1000;
  state.counters["max_ms"] = samples.back() * 1000;
  state.counters["buffer_ms"] = 256.0 * 1000 / kRate;
  state.SetLabel("driver " + audio.DeviceDriver());
  audio.Close();
}
BENCHMARK(BM_PostToFirstSampleOnDevice)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
