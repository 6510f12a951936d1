// Events posted on objects: with and without callbacks, ends of events, playback limits, stop all,
// pause and resume, and what happens to an unknown event.

#include "audio_fixture.h"
#include "support/error_log.h"

namespace audiotest {
namespace {

using sky::AudioResult;
using sky::kCallbackEndOfEvent;

// Each test posts named events on objects, moves time forward with Seconds or Frames, and then
// checks three things: the callbacks collected in heard (filtered by kind through Of), the count
// of active instances, and the rendered stereo samples in out. SetUp opens the engine and loads
// the bank, so posts work from the first line of a test. Where Rendered() serves as an index into
// out, Capture has to be called before any time passes, or the two would not line up.
class EventTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    OpenAudio();
    LoadOk("AudioTest");
  }
};

TEST_F(EventTest, EndOfEventArrivesOnceInTheFrameThatPlaysTheEnd) {
  const auto id = Post("Play_Click", kObjA, kCallbackEndOfEvent);
  ASSERT_NE(id, 0u);
  Post("Play_Click", kObjB);  // no callback asked for: none comes
  Seconds(2);
  const auto ends = Of(kCallbackEndOfEvent);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].info.playingId, id);
  EXPECT_EQ(ends[0].info.object, kObjA);
  EXPECT_EQ(ends[0].info.eventId, sky::AudioNameId("Play_Click"));
  // Integer division turns a sample position into the frame that renders it, so an end delivered
  // even one frame late fails here.
  EXPECT_EQ(ends[0].frame, ends[0].info.sampleTime / kFrameSamples);
  // The click is a 0.1-beat note with a 0.2 s tail at 120 beats per minute: it ends after 0.25 s.
  EXPECT_NEAR(static_cast<double>(ends[0].info.sampleTime), 0.25 * kRate + kLate, 64);
  // heard holds callbacks of every kind and post, so a size of one also proves that the post on
  // kObjB got none.
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(audio.ActiveInstances(), 0);
}

TEST_F(EventTest, TheEndOfASampleIsHeardAtItsLastFrame) {
  const auto id = Post("Play_Voice", kObjA, kCallbackEndOfEvent);
  Capture(3);
  Seconds(3);
  const auto ends = Of(kCallbackEndOfEvent);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].info.playingId, id);
  const int64_t end = static_cast<int64_t>(ends[0].info.sampleTime);
  EXPECT_GT(Rms(out, 0, static_cast<uint64_t>(end)), 1e-3);
  // FirstAbove gives -1 when no sample passes the threshold: nothing may still sound from the
  // reported end on.
  EXPECT_EQ(FirstAbove(out, static_cast<uint64_t>(end), out.size() / 2, 1e-6f), -1);
}

TEST_F(EventTest, AVoicePostedTwiceSoundsOnceAndOnlyTheSecondPostGetsItsEnd) {
  // The voice has a playback limit of one. Posted twice in the same frame, the first instance is
  // replaced before it is heard: the output is exactly that of one post.
  std::vector<float> once;
  Post("Play_Voice", kObjA, kCallbackEndOfEvent);
  Capture(3);
  Seconds(2.5);
  // The swap keeps the first run's samples and leaves out empty, so the second capture starts from
  // nothing and the sizes can match.
  once.swap(out);
  heard.clear();
  audio.Close();
  OpenAudio();
  LoadOk("AudioTest");
  const auto a = Post("Play_Voice");
  const auto b = Post("Play_Voice", kObjA, kCallbackEndOfEvent);
  Capture(3);
  Seconds(2.5);
  ASSERT_EQ(out.size(), once.size());
  EXPECT_TRUE(out == once);
  const auto ends = Of(kCallbackEndOfEvent);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].info.playingId, b);
  EXPECT_NE(a, b);
}

TEST_F(EventTest, APlayingVoicePostedAgainIsCutAndEachPostThatAskedGetsItsOwnEnd) {
  const auto a = Post("Play_Voice", kObjA, kCallbackEndOfEvent);
  Seconds(0.3);
  EXPECT_EQ(audio.ActiveInstances(), 1);
  const uint64_t second = Rendered();
  const auto b = Post("Play_Voice", kObjA, kCallbackEndOfEvent);
  Seconds(0.1);
  EXPECT_EQ(audio.ActiveInstances(), 1) << "at most one instance of a limited sound";
  auto ends = Of(kCallbackEndOfEvent);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].info.playingId, a);
  // Two blocks of 64 samples plus 5 ms (240 samples at 48,000 a second) allow the cut at most 368
  // samples after the second post.
  EXPECT_LT(ends[0].info.sampleTime, second + 2 * 64 + 0.005 * kRate) << "the old one fades out at once";
  Seconds(2);
  ends = Of(kCallbackEndOfEvent);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[1].info.playingId, b);
}

TEST_F(EventTest, SoundsWithoutALimitOverlapAndALimitOfTwoKeepsTheNewestTwo) {
  for (int i = 0; i < 3; ++i) Post("Play_Click", kObjA, kCallbackEndOfEvent);
  Frames(1);
  EXPECT_EQ(audio.ActiveInstances(), 2);
  Seconds(1);
  // The oldest of the three is stopped at once by the limit of two; the other two run to their end.
  const auto ends = Of(kCallbackEndOfEvent);
  ASSERT_EQ(ends.size(), 3u);
  // kLate is where a sound posted at time zero would begin, so the oldest click ends without
  // having played.
  EXPECT_EQ(ends[0].info.sampleTime, kLate);
  EXPECT_GT(ends[1].info.sampleTime, kLate);
}

TEST_F(EventTest, UnknownAndEmptyEventsAreReportedAndPlayNothing) {
  skytest::ExpectErrorLog("cannot post an event with no name");
  skytest::ExpectErrorLog("is not in any loaded bank");
  // A refused post returns 0 and, although it asked for an end, never gets one; heard is checked
  // for that below.
  EXPECT_EQ(Post("No_Such_Event", kObjA, kCallbackEndOfEvent), 0u);
  EXPECT_EQ(audio.PostEvent(0, kObjA, "obj", kCallbackEndOfEvent, Collector()), 0u);
  EXPECT_EQ(sky::Audio().PostEvent(sky::SoundEventRef{}.id, kObjA, "obj"), 0u);
  EXPECT_EQ(Logged(sky::LogLevel::Error).size(), 3u);
  Capture(1);
  Seconds(1);
  EXPECT_EQ(audio.ActiveInstances(), 0);
  EXPECT_TRUE(heard.empty());
  EXPECT_LT(Rms(out, 0, out.size() / 2), 1e-6);
}

TEST_F(EventTest, CallbacksOfAnOwnerThatIsGoneAreDropped) {
  bool alive = true;
  int calls = 0;
  // Posted directly to pass the last argument, a check of whether the owner still exists. Both
  // lambdas refer to locals of the test.
  audio.PostEvent(sky::AudioNameId("Play_Music"), kObjA, "a", sky::kCallbackMusicBeat,
                  [&](const sky::AudioCallbackInfo&) { ++calls; }, [&] { return alive; });
  Seconds(1.1);
  EXPECT_EQ(calls, 3);
  // The music itself plays on: the next two seconds hold the beats at 1.5, 2, 2.5 and 3 s, and
  // none of them may be counted.
  alive = false;
  Seconds(2);
  EXPECT_EQ(calls, 3);
}

TEST_F(EventTest, ACallbackMayPostFromInsideTheCallback) {
  int beats = 0;
  sky::PlayingId voice = 0;
  audio.PostEvent(sky::AudioNameId("Play_Music"), kObjA, "a", sky::kCallbackMusicBeat,
                  [&](const sky::AudioCallbackInfo& i) {
                    ++beats;
                    // Beats count on from the start of the music, not within the bar, so this
                    // holds once, at 1 s, and a single voice is posted.
                    if (i.beat == 2) voice = Post("Play_Voice", kObjA, kCallbackEndOfEvent);
                  });
  Seconds(4);
  EXPECT_GE(beats, 8);
  ASSERT_NE(voice, 0u);
  ASSERT_EQ(Of(kCallbackEndOfEvent).size(), 1u);
  EXPECT_EQ(Of(kCallbackEndOfEvent)[0].info.playingId, voice);
}

TEST_F(EventTest, StopAllSilencesEverythingAndEndsEveryPost) {
  const auto music = Post("Play_Music", kObjA, sky::kCallbackMusicBeat | kCallbackEndOfEvent);
  // Layers start muted and a fade does nothing before the music plays, so the unmuting follows the
  // play event.
  Post("Unmute_Keys");
  Post("Unmute_Drums");
  const auto rain = Post("Play_Rain", kObjB, kCallbackEndOfEvent);
  Capture(8);
  Seconds(1);
  EXPECT_EQ(audio.ActiveInstances(), 2);
  audio.StopAll();
  Seconds(0.1);
  EXPECT_EQ(audio.ActiveInstances(), 0);
  const auto ends = Of(kCallbackEndOfEvent);
  ASSERT_EQ(ends.size(), 2u);
  // Either order of the two ends is accepted.
  EXPECT_TRUE((ends[0].info.playingId == music && ends[1].info.playingId == rain) ||
              (ends[0].info.playingId == rain && ends[1].info.playingId == music));
  const size_t beats = Of(sky::kCallbackMusicBeat).size();
  Seconds(3);  // releases and reverb ring out
  const uint64_t quietFrom = Rendered();
  Seconds(1);
  EXPECT_EQ(Of(sky::kCallbackMusicBeat).size(), beats);
  // The half second before the stop must be loud, or the silence checked next would prove nothing.
  EXPECT_GT(Rms(out, kRate / 2, kRate), 1e-2);
  EXPECT_LT(Rms(out, quietFrom, Rendered()), 1e-4);  // below -80 dB
  // The same through an event.
  Post("Play_Music");
  Seconds(0.2);
  EXPECT_EQ(audio.ActiveInstances(), 1);
  Post("Stop_All");
  Seconds(0.1);
  EXPECT_EQ(audio.ActiveInstances(), 0);
}

TEST_F(EventTest, PauseAllFreezesAndResumeAllContinuesWhereItStopped) {
  Post("Play_Music", kObjA, sky::kCallbackMusicBeat);
  Post("Unmute_Pad");
  Capture(8);
  Seconds(1.1);
  EXPECT_EQ(Of(sky::kCallbackMusicBeat).size(), 3u);
  Post("Pause_All");
  // Gives the pause time to take hold before silence is measured.
  Seconds(0.1);
  const uint64_t pausedFrom = Rendered();
  Seconds(2);
  EXPECT_EQ(Of(sky::kCallbackMusicBeat).size(), 3u) << "no beats while paused";
  EXPECT_LT(Rms(out, pausedFrom, Rendered()), 1e-6);
  const uint64_t resumedAt = Rendered();
  Post("Resume_All");
  Seconds(1);
  const auto beats = Of(sky::kCallbackMusicBeat);
  // Beats 0 to 2 came before the pause at 1.1 s. One more second of music reaches about 2.1 s and
  // adds beats 3 and 4, making five.
  ASSERT_EQ(beats.size(), 5u);
  EXPECT_EQ(beats[3].info.beat, 3);
  EXPECT_GT(beats[3].info.sampleTime, resumedAt);
  EXPECT_GT(Rms(out, resumedAt + 1000, Rendered()), 1e-3);
}

TEST_F(EventTest, StopOfAnEffectEndsTheLoopingSound) {
  const auto rain = Post("Play_Rain", kObjA, kCallbackEndOfEvent);
  Post("Play_Rain", kObjA);  // a limit of one: the weather sound never doubles
  Seconds(1);
  EXPECT_EQ(audio.ActiveInstances(), 1);
  EXPECT_EQ(Of(kCallbackEndOfEvent).size(), 1u) << "the first rain was replaced";
  EXPECT_EQ(Of(kCallbackEndOfEvent)[0].info.playingId, rain);
  const auto snow = Post("Play_Snow", kObjA, kCallbackEndOfEvent);
  Seconds(5);
  EXPECT_EQ(audio.ActiveInstances(), 2) << "looping sounds play until stopped";
  // Posted on kObjB while the sounds play on kObjA: this stop is not bound to the posting object.
  Post("Stop_Effect", kObjB);
  Seconds(2);
  EXPECT_EQ(audio.ActiveInstances(), 0);
  const auto ends = Of(kCallbackEndOfEvent);
  // The second rain also stops here but asked for no callback, so the ends are the replaced rain's
  // and the snow's.
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[1].info.playingId, snow);
}

}  // namespace
}  // namespace audiotest
