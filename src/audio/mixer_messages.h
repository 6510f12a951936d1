#pragma once
// What crosses between the main thread and the mixer. Both are plain values copied through
// single-producer queues, so neither side allocates or locks to exchange them.

#include <cstdint>

#include "platform/audio.h"
#include "platform/log.h"

namespace sky::audio {

struct Bank;
struct EventDef;
struct ParameterDef;

enum class CommandType : uint8_t { AddBank, RemoveBank, Post, SetSwitch, SetParameter, StopAll };

/// Main thread -> mixer. Pointers name bank data that stays alive until the mixer has answered the
/// bank's RemoveBank with BankReleased.
struct Command {
  CommandType type = CommandType::Post;
  Bank* bank = nullptr;                     // AddBank, RemoveBank
  const EventDef* event = nullptr;          // Post
  const ParameterDef* parameter = nullptr;  // SetParameter
  AudioObjectId object = 0;                 // Post, SetSwitch
  PlayingId playingId = 0;                  // Post
  CallbackKinds kinds = kCallbackNone;      // Post
  bool probeLatency = false;                // Post: report when its first sample is rendered
  uint32_t groupId = 0;                     // SetSwitch
  uint32_t valueId = 0;                     // SetSwitch
  float value = 0;                          // SetParameter (already clamped)
  double postWallSeconds = 0;               // Post with probeLatency: steady clock at the post
  uint64_t queuedAt = 0;                    // output frames rendered when it was queued (Mixer::Push)
};

enum class NotificationType : uint8_t { Callback, PostFinished, Log, BankReleased, FirstSample, CommandsTaken };

/// Mixer -> main thread.
struct Notification {
  NotificationType type = NotificationType::Callback;
  CallbackKind kind = kCallbackNone;  // Callback
  PlayingId playingId = 0;
  uint32_t eventId = 0;
  AudioObjectId object = 0;
  uint64_t sampleTime = 0;  // output sample at which it is heard
  int beat = -1;
  int bar = -1;
  Bank* bank = nullptr;          // BankReleased
  LogLevel level = LogLevel::Warning;
  double wallSeconds = 0;        // FirstSample: steady clock when that sample leaves the mixer
  double postWallSeconds = 0;    // FirstSample
  uint64_t commands = 0;         // CommandsTaken: commands taken since the start, this block's included
  char text[120] = {};           // Log
};

}  // namespace sky::audio
