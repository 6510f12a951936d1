#pragma once
// Turning a recording (DIR/frames/*.png and DIR/audio.wav) into an MP4 with ffmpeg.

#include <string>
#include <vector>

namespace skyloop {

enum class VideoResult { Written, FfmpegMissing, Failed };

/// Muxes the recorded frames of `recordDir` with its audio into `mp4` (H.264 + AAC). `frameTimes`
/// holds the real time, in seconds, at which each written frame ended; `endTime` is the run's last
/// real time and `step` its fixed step, so that every frame lasts as long as it was shown. Prints the
/// reason of a failure on stderr.
VideoResult WriteVideo(const std::string& recordDir, const std::vector<double>& frameTimes, double endTime,
                       double step, const std::string& mp4);

}  // namespace skyloop
