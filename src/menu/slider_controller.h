#pragma once
// SliderController: one volume slider of the options panel. It ties the slider control on
// `SliderMaster` to a row of bar images, to an integer in the settings store (the number of lit
// bars) and to a global real-time parameter of the audio engine, set to 10 x that number.

#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/component.h"
#include "platform/object.h"
#include "platform/reflect.h"
#include "platform/render.h"

class SliderController : public sky::Component {
  SKY_COMPONENT(SliderController)
public:
  std::vector<sky::Ref<sky::Object>> BarList;  // bar images, first bar first; each carries an Image
  sky::SpritePtr barOn;
  sky::SpritePtr barOff;
  bool isInitiate = false;             // set after the first full onClickSlider()
  int barNumber = 0;                   // number of lit bars
  sky::Ref<sky::Object> SliderMaster;  // carries the Slider control, 0 .. number of bars in whole steps
  std::string nameSettingsKey = "VolumeMaster";
  sky::ParameterRef rtpcId;

  /// Restores the slider from the store (6 bars when the key is absent).
  void OnStart() override;
  /// The slider's value-changed handler: stores the value, redraws the bars, sets the parameter.
  /// An unchanged value does nothing once the slider is initiated.
  void onClickSlider();

  /// The settings key's default for the slider (the menu's start reads an absent key as 0).
  static constexpr int kDefaultBars = 6;

private:
  void ShowBars(int lit);
};
