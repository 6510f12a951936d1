#pragma once
// MixesPanel: the menu's "MY MIXES" list. A few row objects of the scene show the kept mixes, newest
// first, as the list scrolls under them (a drag, or the mouse wheel): each row its thumbnail, name,
// length, date and compositions; a tap on a row watches the mix; its buttons rename it (typed into a
// field), write it as a video (with the progress in the panel's footer, and a cancel button) or
// delete it (after a confirmation). An empty list says how to keep a mix. Mixes that cannot be
// watched here (recorded with other content, damaged) say why in their row.
//
// Each row is an object with these children: "Hit" (the row's button, whose first child "Name" is
// its label, with "Info", "Route" and "Thumb" after it), "RenameButton", "VideoButton" and
// "DeleteButton" (each with its label as first child).

#include <memory>
#include <string>
#include <vector>

#include "platform/component.h"
#include "platform/mixes.h"
#include "platform/object.h"
#include "platform/reflect.h"
#include "platform/render.h"
#include "platform/ui.h"

class MixesPanel : public sky::Component {
  SKY_COMPONENT(MixesPanel)
public:
  std::vector<sky::Ref<sky::Object>> rows;  // the row objects, top first, laid out at scroll 0
  float rowHeight = 143;                    // reference pixels from one row to the next
  sky::Ref<sky::UiElement> viewport;        // the rectangle the rows scroll in
  sky::Ref<sky::Text> emptyText;            // shown when there is no mix
  sky::Ref<sky::Image> scrollBar;           // its height and place show the part in view
  sky::Ref<sky::Text> status;               // the footer's line: the video, or what just happened
  sky::Ref<sky::Image> progressFill;        // the video's progress, over its track
  sky::Ref<sky::Object> progressTrack;
  sky::Ref<sky::Object> cancelButton;  // cancels the video being written
  sky::Ref<sky::Object> confirmPanel;  // "delete this mix?"
  sky::Ref<sky::Text> confirmText;
  sky::Ref<sky::Object> renamePanel;  // the name being typed
  sky::Ref<sky::Text> renameText;
  sky::Ref<sky::Text> renameHint;  // under the field: how many letters of how many, and Enter
  /// How the rows name the compositions, "Scene=Title" each ("FirstCompo=NIGHT CITY"); a scene not
  /// listed shows its own name.
  std::vector<std::string> compositionTitles;
  sky::SpritePtr noThumbnail;       // a row's picture when its mix has no thumbnail
  sky::SpritePtr refusedThumbnail;  // ... and when it cannot be watched here

  void OnStart() override;
  void OnEnabled() override;
  void OnDisabled() override;
  void OnFrame() override;

  /// A row's buttons; `slot` is the row's place on screen (0: the top one).
  void OnRowWatch(int slot);
  void OnRowRename(int slot);
  void OnRowVideo(int slot);
  void OnRowDelete(int slot);
  void OnConfirmDelete();
  void OnCancelDelete();
  void OnRenameOk();
  void OnRenameCancel();
  void OnCancelVideo();

  /// The first mix shown and the scroll position, in reference pixels from the top of the list.
  float Scroll() const { return scroll_; }
  /// The index in the list of the mix a row shows, or -1.
  int IndexOfSlot(int slot) const;
  /// "2:05" for 125 seconds.
  static std::string Duration(double seconds);

private:
  struct Slot {
    sky::Ref<sky::Object> row, hit, thumbObject;
    sky::Ref<sky::Text> name, info, route, renameLabel, videoLabel, deleteLabel;
    sky::Ref<sky::Image> thumb;
    sky::Ref<sky::Button> hitButton, renameButton, videoButton, deleteButton;
    std::vector<std::pair<sky::Ref<sky::UiElement>, float>> elements;  // every rectangle and its y at rest
    int shows = -2;                                                    // the list index bound to it (-1: none)
  };
  void Bind(bool force);
  void BindSlot(Slot& s, int index);
  void Place();
  void ShowStatus();
  void Notice(const std::string& text);
  void CloseOverlays();
  std::string Route(const std::vector<std::string>& scenes) const;
  void ShowRename();
  const sky::MixInfo* MixOfSlot(int slot) const;
  float MaxScroll() const;

  std::vector<Slot> slots_;
  float scroll_ = 0;
  float placedScroll_ = -1;
  uint64_t boundVersion_ = 0;
  int boundFirst_ = -1;
  std::string exportKey_;  // what the video buttons last showed
  bool pressed_ = false, dragging_ = false;
  float pressY_ = 0, lastY_ = 0;
  std::string notice_;
  float noticeLeft_ = 0;
  std::string statusKey_;
  std::string deleteId_, deleteName_;
  std::string renameId_, renameBuffer_;
  bool renameSelected_ = false;  // the old name is selected: typing replaces it, Backspace clears it
  std::string shownBuffer_;      // the name as the field last showed it
  std::string hintShown_;
  float blink_ = 0;
  bool cursorShown_ = false;
  std::string line_;  // scratch for texts built every frame
};
