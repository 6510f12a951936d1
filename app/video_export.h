#pragma once
// Turning a recording (DIR/frames/*.png and DIR/audio.wav) into an MP4 with ffmpeg.

#include <string>
#include <vector>

namespace skyloop {

/// Stopped: a stop signal came while ffmpeg was writing; ffmpeg was asked to end its file and the
/// recording was kept.
enum class VideoResult { Written, FfmpegMissing, Failed, Stopped };

/// Muxes the recorded frames of `recordDir` with its audio into `mp4` (H.264 + AAC). `frameTimes`
/// holds the real time, in seconds, at which each written frame ended; `endTime` is the run's last
/// real time and `step` its fixed step, so that every frame lasts as long as it was shown. Prints the
/// reason of a failure on stderr. A stop signal (SIGTERM, SIGINT, SIGHUP) that arrives while ffmpeg
/// runs is passed on to it, and ffmpeg is killed if it has not ended 10 s later.
VideoResult WriteVideo(const std::string& recordDir, const std::vector<double>& frameTimes, double endTime,
                       double step, const std::string& mp4);

}  // namespace skyloop
