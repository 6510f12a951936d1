#pragma once
// SoundProbe: a reaction that joins all five lists of its instrument and records each call, with the
// instrument state it saw, in a shared journal.

#include <string>
#include <vector>

#include "visuals/change.h"

struct ProbeCall {
  std::string label;
  std::string list;        // "start", "click", "switch", "update", "slowmo"
  bool hadData = false;    // the instrument's record was set
  bool on = false;
  int currentState = -1;
  float rtpcValue = 0;
};

class SoundProbe : public Change {
  SKY_COMPONENT(SoundProbe)
public:
  std::string label;
  void AddEventOnListener(MainInstrument& mI) override;
  bool Registered() const { return static_cast<bool>(mainInstrument); }

  static std::vector<ProbeCall>& Journal();
  /// Calls of one list (and, when given, one label) so far.
  static int Count(const std::string& list, const std::string& label = "");

private:
  void Record(const char* list);
};
