/*
 * Lets tests check which of an instrument's event lists were called and what the listener could
 * see at that moment. Registration adds one listener per list, and each call appends a copy of the
 * instrument's state to a journal shared by all probes, which keeps growing from test to test
 * unless a caller clears it.
 */
#include "sound_probe.h"

#include "sound/main_instrument.h"
#include "sound/sound_manager.h"

SKY_DEFINE_COMPONENT(SoundProbe, Change) { t.Field("label", &SoundProbe::label); }

std::vector<ProbeCall>& SoundProbe::Journal() {
  static std::vector<ProbeCall> journal;
  return journal;
}

int SoundProbe::Count(const std::string& list, const std::string& label) {
  int n = 0;
  for (const ProbeCall& c : Journal()) n += c.list == list && (label.empty() || c.label == label);
  return n;
}

void SoundProbe::AddEventOnListener(MainInstrument& mI) {
  // Each listener tests this reference first, so a call that finds no probe records nothing.
  const sky::Ref<SoundProbe> self(this);
  mI.onStartEvent.AddListener([self] { if (self) self->Record("start"); });
  mI.onClickEvent.AddListener([self] { if (self) self->Record("click"); });
  mI.onSwitchEvent.AddListener([self] { if (self) self->Record("switch"); });
  mI.onUpdatEvent.AddListener([self] { if (self) self->Record("update"); });
  mI.onSloMoEvent.AddListener([self] { if (self) self->Record("slowmo"); });
  mainInstrument = &mI;
}

void SoundProbe::Record(const char* list) {
  ProbeCall c;
  c.label = label;
  c.list = list;
  // A call without instrument or data is still journaled, with hadData false and currentState -1.
  if (const MainInstrument* mi = mainInstrument.Get())
    if (const InstruData* d = mi->instruData.get()) {
      c.hadData = true;
      c.on = d->on;
      c.currentState = d->currentState;
      c.rtpcValue = d->rtpcValue;
    }
  Journal().push_back(c);
}
