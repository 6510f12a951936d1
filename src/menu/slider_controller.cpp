#include "menu/slider_controller.h"

#include "platform/settings.h"
#include "platform/ui.h"

SKY_DEFINE_COMPONENT(SliderController, sky::Component) {
  t.Field("BarList", &SliderController::BarList)
      .Field("barOn", &SliderController::barOn)
      .Field("barOff", &SliderController::barOff)
      .Private("isInitiate", &SliderController::isInitiate)
      .Private("barNumber", &SliderController::barNumber)
      .Field("SliderMaster", &SliderController::SliderMaster)
      .Field("nameSettingsKey", &SliderController::nameSettingsKey)
      .Field("rtpcId", &SliderController::rtpcId)
      .Op("onClickSlider", &SliderController::onClickSlider);
}

namespace {
sky::Slider* ControlOf(const sky::Ref<sky::Object>& holder) {
  sky::Object* o = holder.Get();
  return o ? o->FindComponent<sky::Slider>() : nullptr;
}
}  // namespace

void SliderController::OnStart() {
  barNumber = sky::Settings::GetInt(nameSettingsKey, kDefaultBars);
  // May raise the control's value-changed event, which runs onClickSlider() once already; the call
  // below then finds the value stored and returns.
  if (sky::Slider* s = ControlOf(SliderMaster)) s->SetValue(static_cast<float>(barNumber));
  onClickSlider();
}

void SliderController::onClickSlider() {
  sky::Slider* s = ControlOf(SliderMaster);
  if (!s) return;
  const float v = s->value;
  if (v == static_cast<float>(sky::Settings::GetInt(nameSettingsKey, 0)) && isInitiate) return;
  barNumber = static_cast<int>(v);  // toward zero
  sky::Settings::SetInt(nameSettingsKey, barNumber);
  ShowBars(barNumber);
  isInitiate = true;
  sky::Audio().SetGlobalParameter(rtpcId.id, 10.0f * static_cast<float>(sky::Settings::GetInt(nameSettingsKey, 0)));
}

void SliderController::ShowBars(int lit) {
  // A count outside 0 .. the number of bars lights what there is (none below 0, all above).
  for (size_t i = 0; i < BarList.size(); ++i) {
    sky::Object* bar = BarList[i].Get();
    sky::Image* image = bar ? bar->FindComponent<sky::Image>() : nullptr;
    if (image) image->sprite = static_cast<int>(i) < lit ? barOn : barOff;
  }
}
