#pragma once
// MP4 videos made with ffmpeg: from frames streamed to it as a fixed-step session runs, or from a
// recording (DIR/frames/*.png and DIR/audio.wav).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skyloop {

/// Stopped: a stop signal came while ffmpeg was writing; ffmpeg was asked to end its file and the
/// recording was kept.
enum class VideoResult { Written, FfmpegMissing, Failed, Stopped };

/// Frames streamed to ffmpeg as they are drawn, encoded on ffmpeg's own threads while the session
/// runs (so a video costs little more than the drawing), into a video-only file; `MuxAudio` then adds
/// the sound. For runs on a fixed step: every frame lasts `1 / framesPerSecond`. A thread of its own
/// feeds ffmpeg, so the session goes on with the next frame meanwhile; it holds a few frames, and
/// `Write` waits only when ffmpeg is that far behind.
class VideoStream {
public:
  VideoStream() = default;
  ~VideoStream();
  VideoStream(const VideoStream&) = delete;
  VideoStream& operator=(const VideoStream&) = delete;
  /// Starts ffmpeg writing `path`. False when it cannot be started (`*missing` set when there is no
  /// ffmpeg on the PATH).
  bool Open(const std::string& path, int width, int height, double framesPerSecond, bool* missing);
  bool IsOpen() const { return fd_ >= 0; }
  /// One frame, RGBA, top row first, of the size given to Open (copied). False once ffmpeg has
  /// stopped taking frames, or (when ffmpeg is behind) once a stop signal has come.
  bool Write(const uint8_t* rgba);
  /// Ends the stream and waits for ffmpeg to end its file: Written, Failed, or Stopped when a stop
  /// signal comes meanwhile (passed on to ffmpeg, as WriteVideo does) or came during the session
  /// while ffmpeg takes no more frames.
  VideoResult Close();

private:
  void Feed();
  /// A stop signal came since Open.
  bool Stopped() const;
  static constexpr int kSlots = 3;
  int signalsAtOpen_ = 0;
  int fd_ = -1;
  int pid_ = -1;
  size_t frameBytes_ = 0;
  std::vector<uint8_t> slots_[kSlots];
  std::mutex mutex_;
  std::condition_variable changed_;
  int head_ = 0, count_ = 0;  // the frames waiting: slots head_ .. head_ + count_ - 1 (mod kSlots)
  bool closing_ = false;
  std::atomic<bool> abort_{false};
  std::atomic<bool> failed_{false};
  std::thread feeder_;
};

/// Adds `wav` to the video-only `video` as AAC, copying the video, into `mp4`. Prints the reason of a
/// failure on stderr. With `progressLines`, reports as WriteVideo does (`seconds`: the video's length).
VideoResult MuxAudio(const std::string& video, const std::string& wav, const std::string& mp4, double seconds,
                     bool progressLines = false);

/// Muxes the recorded frames of `recordDir` with its audio into `mp4` (H.264 + AAC). `frameTimes`
/// holds the real time, in seconds, at which each written frame ended; `endTime` is the run's last
/// real time and `step` its fixed step, so that every frame lasts as long as it was shown. Prints the
/// reason of a failure on stderr. A stop signal (SIGTERM, SIGINT, SIGHUP) that arrives while ffmpeg
/// runs is passed on to it, and ffmpeg is killed if it has not ended 10 s later.
/// With `progressLines`, prints "encoding SECONDS" on stdout first and lets ffmpeg report its progress
/// there ("out_time_us=..." lines), for a program that runs skyloop.
VideoResult WriteVideo(const std::string& recordDir, const std::vector<double>& frameTimes, double endTime,
                       double step, const std::string& mp4, bool progressLines = false);

}  // namespace skyloop
