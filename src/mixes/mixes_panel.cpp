/*
 * Shows the mix library's list through a fixed set of row objects that are reused as the list
 * scrolls. OnStart collects each row's parts into slots_. From then on OnFrame turns pointer and
 * wheel input into scroll_, Bind assigns list entries to slots, Place shifts the rows by the
 * remaining fraction and ShowStatus writes the status line, in that order. These three remember
 * what they last drew and skip unchanged work, so other methods reset statusKey_ or placedScroll_
 * to force a redraw. An open overlay holds a mix's id, not its slot, because rows can be rebound
 * meanwhile.
 */
#include "mixes/mixes_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/app.h"
#include "platform/input.h"
#include "platform/time.h"

SKY_DEFINE_COMPONENT(MixesPanel, sky::Component) {
  t.Field("rows", &MixesPanel::rows)
      .Field("rowHeight", &MixesPanel::rowHeight)
      .Field("viewport", &MixesPanel::viewport)
      .Field("emptyText", &MixesPanel::emptyText)
      .Field("scrollBar", &MixesPanel::scrollBar)
      .Field("status", &MixesPanel::status)
      .Field("progressFill", &MixesPanel::progressFill)
      .Field("progressTrack", &MixesPanel::progressTrack)
      .Field("cancelButton", &MixesPanel::cancelButton)
      .Field("confirmPanel", &MixesPanel::confirmPanel)
      .Field("confirmText", &MixesPanel::confirmText)
      .Field("renamePanel", &MixesPanel::renamePanel)
      .Field("renameText", &MixesPanel::renameText)
      .Field("renameHint", &MixesPanel::renameHint)
      .Field("compositionTitles", &MixesPanel::compositionTitles)
      .Field("noThumbnail", &MixesPanel::noThumbnail)
      .Field("refusedThumbnail", &MixesPanel::refusedThumbnail)
      .Op("OnRowWatch", &MixesPanel::OnRowWatch)
      .Op("OnRowRename", &MixesPanel::OnRowRename)
      .Op("OnRowVideo", &MixesPanel::OnRowVideo)
      .Op("OnRowDelete", &MixesPanel::OnRowDelete)
      .Op("OnConfirmDelete", &MixesPanel::OnConfirmDelete)
      .Op("OnCancelDelete", &MixesPanel::OnCancelDelete)
      .Op("OnRenameOk", &MixesPanel::OnRenameOk)
      .Op("OnRenameCancel", &MixesPanel::OnRenameCancel)
      .Op("OnCancelVideo", &MixesPanel::OnCancelVideo);
}

namespace {

constexpr float kDragThreshold = 12;  // reference pixels a press moves before it is a drag
constexpr float kWheelStep = 60;      // reference pixels per wheel step
constexpr float kNoticeSeconds = 4;
// Counted in characters, not bytes, so accented letters do not shorten the name that can be typed.
constexpr size_t kMaxNameCharacters = 48;
// What fits, in characters of the labels' font at their sizes: a row's name, and the rename field
// (which shows the end of a longer name, where the typing is).
constexpr size_t kRowNameCharacters = 28;
constexpr size_t kFieldCharacters = 26;
constexpr sky::Color kSelectedColour{0.49f, 0.89f, 1, 1};
constexpr sky::Color kTextColour{0.92f, 0.92f, 1, 1};
constexpr sky::Color kWarnColour{1, 0.62f, 0.45f, 1};

// Converts screen pixels to reference pixels. On a screen 585 pixels high the factor is 2, so a
// move of 7 pixels counts as 14 and passes kDragThreshold. The lower bound of 1 prevents a
// division by zero.
float ReferencePerPixel() { return 1170.0f / static_cast<float>(std::max(1, sky::App::ScreenHeight())); }

// Relies on the label being the button's first child, which the scene check demands; the result is
// null when there is no such child or it carries no Text.
sky::Text* LabelOf(sky::Object* button) {
  sky::Object* child = button ? button->Child(0) : nullptr;
  return child ? child->FindComponent<sky::Text>() : nullptr;
}

size_t Utf8Characters(const std::string& s) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so each character counts
  // once, by its lead byte: a two-byte "é" adds 1.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void SetText(sky::Text* label, const std::string& text) {
  if (label && label->text != text) label->text = text;
}

// A button that cannot be pressed says so by its label, dimmed (its face is an image of its own).
void SetInteractable(sky::Button* b, bool on) {
  if (!b) return;
  b->interactable = on;
  if (sky::Text* label = LabelOf(&b->GetObject())) label->color.a = on ? 1.0f : 0.4f;
}

// The byte offset after the first `n` characters of `s` (its size when it has fewer).
size_t Utf8Prefix(const std::string& s, size_t n) {
  // Stops at the lead byte of character n + 1, so a cut there does not split a character. For
  // "aéb" and n = 2 it passes a (byte 0) and é (bytes 1 and 2) and returns 3.
  size_t i = 0;
  for (size_t seen = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == n) break;
  return i;
}

// `s` cut to `n` characters, the last of them an ellipsis when something was cut.
std::string Ellipsised(const std::string& s, size_t n) {
  if (Utf8Characters(s) <= n) return s;
  return s.substr(0, Utf8Prefix(s, n - 1)) + "\u2026";
}

// The last `n` characters of `s`, led by an ellipsis when something was cut.
std::string Tail(const std::string& s, size_t n) {
  const size_t all = Utf8Characters(s);
  if (all <= n) return s;
  // The ellipsis takes one of the n places. A name of 30 characters with n = 26 loses its first 5
  // and keeps the last 25. n must be at least 1, because n - 1 is unsigned.
  return "\u2026" + s.substr(Utf8Prefix(s, all - (n - 1)));
}

}  // namespace

// The compositions a mix went through, as the row shows them.
std::string MixesPanel::Route(const std::vector<std::string>& scenes) const {
  std::string out;
  size_t shown = 0;
  for (const auto& n : scenes) {
    // Tested before a title is added, so the ellipsis appears when there is a fourth composition;
    // a route of exactly three is shown whole.
    if (shown == 3) {
      out += " \u2192 \u2026";
      break;
    }
    std::string title = n;
    // Entries have the form "scene=title". The '=' must follow the scene name directly, so the
    // scene "City" does not pick up an entry for "City2". Without a match the scene name itself is
    // shown; with several, the last one wins.
    for (const std::string& entry : compositionTitles)
      if (entry.size() > n.size() && entry.compare(0, n.size(), n) == 0 && entry[n.size()] == '=')
        title = entry.substr(n.size() + 1);
    out += (out.empty() ? "" : " \u2192 ") + title;
    ++shown;
  }
  return out;
}

std::string MixesPanel::Duration(double seconds) {
  // Rounded to whole seconds before the split, so 59.6 becomes 60 and reads "1:00", not "0:60".
  // From 3600 on the hours are added: 3725 reads "1:02:05". Negative lengths count as 0.
  const long s = std::lround(std::max(0.0, seconds));
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

void MixesPanel::OnStart() {
  slots_.clear();
  for (const auto& ref : rows) {
    sky::Object* row = ref.Get();
    // A missing row gets no slot, so slot numbers index slots_, not rows.
    if (!row) continue;
    Slot s;
    s.row = row;
    sky::Object* hit = row->Find("Hit");
    s.hit = hit;
    if (hit) {
      s.hitButton = hit->FindComponent<sky::Button>();
      if (sky::Object* o = hit->Find("Name")) s.name = o->FindComponent<sky::Text>();
      if (sky::Object* o = hit->Find("Info")) s.info = o->FindComponent<sky::Text>();
      if (sky::Object* o = hit->Find("Route")) s.route = o->FindComponent<sky::Text>();
      if (sky::Object* o = hit->Find("Thumb")) {
        s.thumbObject = o;
        s.thumb = o->FindComponent<sky::Image>();
      }
    }
    auto button = [&](const char* name, sky::Ref<sky::Button>& b, sky::Ref<sky::Text>& label) {
      if (sky::Object* o = row->Find(name)) {
        b = o->FindComponent<sky::Button>();
        label = LabelOf(o);
      }
    };
    button("RenameButton", s.renameButton, s.renameLabel);
    button("VideoButton", s.videoButton, s.videoLabel);
    button("DeleteButton", s.deleteButton, s.deleteLabel);
    // Keeps the resting height of every UI element in the row. Place computes from these each
    // time, so shifts do not add up from frame to frame. They must be read here, before Place
    // first moves anything.
    std::vector<sky::Component*> found;
    row->FindAllInSubtree(sky::UiElement::StaticType(), true, found);
    for (sky::Component* c : found) {
      auto* ui = static_cast<sky::UiElement*>(c);
      s.elements.emplace_back(ui, ui->offset.y);
    }
    slots_.push_back(std::move(s));
  }
  Bind(true);
}

void MixesPanel::OnEnabled() {
  // Opened: read the folder again (mixes copied in meanwhile show up) and start from the top.
  sky::Mixes().Refresh();
  scroll_ = 0;
  // scroll_ is clamped to 0 or more, so -1 cannot equal it and the next Place does its work.
  placedScroll_ = -1;
  CloseOverlays();
  pressed_ = dragging_ = false;
  notice_.clear();
  noticeLeft_ = 0;
  // A built key contains at least its separators, so an empty one cannot match and ShowStatus
  // rewrites the line.
  statusKey_.clear();
  // slots_ is empty if the panel is enabled before OnStart has run; OnStart then does the first
  // Bind itself.
  if (!slots_.empty()) Bind(true);
}

// Ends a rename in progress too, so text entry is not left on behind a hidden panel.
void MixesPanel::OnDisabled() { CloseOverlays(); }

void MixesPanel::CloseOverlays() {
  if (sky::Object* p = confirmPanel.Get()) p->SetActive(false);
  if (sky::Object* p = renamePanel.Get()) p->SetActive(false);
  // A non-empty renameId_ marks a rename in progress. It has to be tested before it is cleared
  // below, or text entry would stay on.
  if (!renameId_.empty()) sky::Input::SetTextEntry(false);
  renameId_.clear();
  deleteId_.clear();
}

float MixesPanel::MaxScroll() const {
  const sky::UiElement* v = viewport.Get();
  // Without a viewport the visible height is taken as one row less than there are slots; the spare
  // row fills the gap while the list stands between two rows.
  const float view = v ? v->size.y : rowHeight * static_cast<float>(slots_.size() > 0 ? slots_.size() - 1 : 0);
  const float all = rowHeight * static_cast<float>(sky::Mixes().List().size());
  // Ten rows of 100 in a view of 450 can scroll by 550; a list shorter than the view cannot scroll
  // at all.
  return std::max(0.0f, all - view);
}

int MixesPanel::IndexOfSlot(int slot) const {
  if (slot < 0 || slot >= static_cast<int>(slots_.size())) return -1;
  return slots_[static_cast<size_t>(slot)].shows;
}

const sky::MixInfo* MixesPanel::MixOfSlot(int slot) const {
  const int i = IndexOfSlot(slot);
  const auto& list = sky::Mixes().List();
  // The index dates from the last Bind and the list may have shrunk since, so it is checked again.
  // The result points into the library's list: callers use it at once and copy the id if they need
  // it later.
  return i >= 0 && i < static_cast<int>(list.size()) ? &list[static_cast<size_t>(i)] : nullptr;
}

void MixesPanel::Notice(const std::string& text) {
  notice_ = text;
  noticeLeft_ = kNoticeSeconds;
  // Makes ShowStatus rebuild the line even when the same notice is given twice.
  statusKey_.clear();
}

// ---- binding the rows to the list -------------------------------------------------------------

void MixesPanel::BindSlot(Slot& s, int index) {
  const auto& list = sky::Mixes().List();
  // Stored even when it lies past the end of the list; MixOfSlot and the video button loop in Bind
  // check the range before using it.
  s.shows = index;
  sky::Object* row = s.row.Get();
  if (!row) return;
  if (index < 0 || index >= static_cast<int>(list.size())) {
    row->SetActive(false);
    return;
  }
  row->SetActive(true);
  const sky::MixInfo& m = list[static_cast<size_t>(index)];
  SetText(s.name.Get(), Ellipsised(m.name, kRowNameCharacters));
  if (m.playable) {
    SetText(s.info.Get(), Duration(m.seconds) + "   \u00b7   " + m.kept);
    if (sky::Text* t = s.info.Get()) t->color = kTextColour;
    SetText(s.route.Get(), Route(m.compositions));
  } else {
    // Said as the replay loader says it, e.g. "the replay was recorded with other content".
    const std::string why = m.problem.substr(0, m.problem.find(" ("));
    SetText(s.info.Get(), "cannot be watched here:");
    if (sky::Text* t = s.info.Get()) t->color = kWarnColour;
    // The reason is cut at its first " (", which drops a detail in brackets; a reason without one
    // is shown in full, because substr accepts npos as a length.
    SetText(s.route.Get(), why);
  }
  if (sky::Image* img = s.thumb.Get()) {
    sky::SpritePtr picture = m.playable ? sky::Mixes().Thumbnail(m.id) : nullptr;
    // A playable mix without a picture gets noThumbnail. One that cannot be played gets
    // refusedThumbnail, and its thumbnail is not requested at all.
    img->sprite = picture ? picture : (m.playable ? noThumbnail : refusedThumbnail);
  }
  if (sky::Button* hit = s.hitButton.Get()) hit->interactable = m.playable;
  // Rename and delete stay on for a mix that cannot be played; just watching and the video are
  // withheld.
  SetInteractable(s.renameButton.Get(), true);
  SetInteractable(s.deleteButton.Get(), true);
}

void MixesPanel::Bind(bool force) {
  sky::MixLibrary& lib = sky::Mixes();
  const auto& list = lib.List();
  // The list may have become shorter since the last frame, so the position is limited before the
  // first row is derived from it.
  scroll_ = std::clamp(scroll_, 0.0f, MaxScroll());
  // With rows of 100 and scroll_ at 250, first is 2: slot 0 shows entry 2, slot 1 entry 3, and so
  // on. Place adds the remaining 50. rowHeight must be above 0, which the scene check demands.
  const int first = static_cast<int>(std::floor(scroll_ / rowHeight));
  const bool listChanged = lib.ListVersion() != boundVersion_;
  if (force || listChanged || first != boundFirst_) {
    boundVersion_ = lib.ListVersion();
    boundFirst_ = first;
    for (size_t k = 0; k < slots_.size(); ++k) BindSlot(slots_[k], first + static_cast<int>(k));
    // The slots may now show other mixes, so the video labels below have to be set again even if
    // the export has not moved.
    exportKey_.clear();
    if (sky::Text* e = emptyText.Get()) {
      const bool empty = list.empty();
      e->GetObject().SetActive(empty);
      if (empty)
        SetText(e,
                lib.Reading()
                    ? "READING YOUR MIXES\u2026"
                    : "No mixes yet.\n\nWhile a composition plays, tap the\nKEEP button (under autoplay, top right)\n"
                      "to keep the session so far as a mix.\nIt will wait for you here.");
    }
    // The scroll bar's size depends on the length of the list, so Place must run again even at an
    // unchanged position.
    placedScroll_ = -1;
  }

  // The video buttons: what they say depends on the export and on ffmpeg.
  const bool can = lib.CanExport(nullptr);
  const sky::MixExport& ex = lib.Export();
  const bool running = ex.phase == sky::MixExport::Phase::Rendering || ex.phase == sky::MixExport::Phase::Encoding;
  const int percent = static_cast<int>(ex.progress * 100);
  // The key joins everything the labels are drawn from. While a mix with the id "a7" is at 42
  // percent it is "1a7/42"; with nothing running it is "1/-1". The labels are thus rewritten when
  // the whole percentage changes, not every frame.
  line_.clear();
  line_ += can ? '1' : '0';
  line_ += running ? ex.id : std::string();
  line_ += '/';
  line_ += std::to_string(running ? percent : -1);
  if (line_ == exportKey_) return;
  exportKey_ = line_;
  std::string why;
  if (!can) lib.CanExport(&why);
  for (Slot& s : slots_) {
    const sky::MixInfo* m =
        s.shows >= 0 && s.shows < static_cast<int>(list.size()) ? &list[static_cast<size_t>(s.shows)] : nullptr;
    if (!m) continue;
    std::string label = "VIDEO";
    // One export running turns off the video button of every row; the row being exported shows its
    // percentage instead of VIDEO.
    bool on = m->playable && can && !running;
    if (!can)
      label = why.find("ffmpeg") != std::string::npos ? "NO FFMPEG" : "NO VIDEO";
    else if (running && ex.id == m->id)
      label = std::to_string(percent) + "%";
    SetText(s.videoLabel.Get(), label);
    SetInteractable(s.videoButton.Get(), on);
  }
}

void MixesPanel::Place() {
  if (placedScroll_ == scroll_) return;
  placedScroll_ = scroll_;
  // The part of a row that Bind's whole-row step leaves over: 50 for scroll_ 250 and rows of 100.
  // Added to the resting heights it moves the rows up, since y grows upwards here.
  const float shift = scroll_ - std::floor(scroll_ / rowHeight) * rowHeight;
  for (Slot& s : slots_)
    for (auto& [ref, y] : s.elements)
      if (sky::UiElement* ui = ref.Get()) ui->offset.y = y + shift;
  if (sky::Image* bar = scrollBar.Get()) {
    const sky::UiElement* v = viewport.Get();
    const float view = v ? v->size.y : 1;
    const float all = rowHeight * static_cast<float>(sky::Mixes().List().size());
    const bool scrolls = all > view + 0.5f;
    bar->GetObject().SetActive(scrolls);
    if (scrolls && v) {
      // The bar's share of the view equals the view's share of the list, but it is at least 40
      // high. A view of 400 over a list of 1000 gives 160.
      const float h = std::max(40.0f, view * view / all);
      bar->size.y = h;
      const float top = v->offset.y + v->size.y * (1 - v->pivot.y);
      // The bar travels view - h. In that example, scroll_ 300 of 600 puts its top edge 120 below
      // the view's top, half of 240. The last term goes from the top edge to the pivot. all - view
      // is above 0.5 here, so the division is sound.
      bar->offset.y = top - (view - h) * (scroll_ / (all - view)) - h * (1 - bar->pivot.y);
    }
  }
}

void MixesPanel::ShowStatus() {
  const sky::MixExport& ex = sky::Mixes().Export();
  const bool running = ex.phase == sky::MixExport::Phase::Rendering || ex.phase == sky::MixExport::Phase::Encoding;
  if (sky::Object* c = cancelButton.Get()) c->SetActive(running);
  if (sky::Object* t = progressTrack.Get()) t->SetActive(running);
  if (sky::Image* fill = progressFill.Get()) {
    if (const sky::Object* track = progressTrack.Get())
      if (const auto* tr = track->FindComponent<sky::UiElement>())
        fill->size.x = tr->size.x * std::clamp(ex.progress, 0.0f, 1.0f);
  }
  // The key of what the line says, so that it is only rebuilt when that changes.
  const bool can = sky::Mixes().CanExport(nullptr);
  line_.assign(notice_);
  line_ += can ? '|' : '!';
  line_ += std::to_string(static_cast<int>(ex.phase));
  line_ += '/';
  line_ += std::to_string(static_cast<int>(ex.progress * 100));
  if (line_ == statusKey_) return;
  std::string why;
  if (!can) sky::Mixes().CanExport(&why);
  statusKey_ = line_;
  std::string text;
  // A notice hides the export's state until OnFrame clears it; the key then changes and the state
  // returns.
  if (!notice_.empty()) {
    text = notice_;
  } else {
    // The id stands in for the name when the exported mix is no longer in the list.
    std::string name = ex.id;
    for (const auto& m : sky::Mixes().List())
      if (m.id == ex.id) name = m.name;
    switch (ex.phase) {
      case sky::MixExport::Phase::Idle: {
        // Without ffmpeg the video buttons are off; this says what brings them back. Where no video
        // can ever be made (the browser), the line says so; the buttons say only NO VIDEO.
        if (!can && why.find("ffmpeg") != std::string::npos) text = "VIDEOS NEED FFMPEG: apt install ffmpeg";
        else if (!can && why.find("browser") != std::string::npos) text = "NO VIDEO: " + why;
        break;
      }
      case sky::MixExport::Phase::Rendering:
        text = "WRITING THE VIDEO OF \u201c" + name + "\u201d  " + std::to_string(static_cast<int>(ex.progress * 100)) +
               "%";
        break;
      case sky::MixExport::Phase::Encoding:
        text = "ENCODING THE VIDEO  " + std::to_string(static_cast<int>(ex.progress * 100)) + "%";
        break;
      case sky::MixExport::Phase::Done: {
        std::string where = ex.message;
        // rfind with position 0 tests for a prefix: with HOME set to /home/u, /home/u/a.mp4 is
        // shown as ~/a.mp4.
        if (const char* home = std::getenv("HOME"); home && *home && where.rfind(home, 0) == 0)
          where = "~" + where.substr(std::string(home).size());
        text = "VIDEO SAVED: " + where;
        break;
      }
      case sky::MixExport::Phase::Failed:
        text = "NO VIDEO: " + ex.message;
        break;
      case sky::MixExport::Phase::Cancelled:
        text = "THE VIDEO WAS CANCELLED";
        break;
    }
  }
  SetText(status.Get(), text);
}

// ---- per frame --------------------------------------------------------------------------------

void MixesPanel::OnFrame() {
  // Scrolling: a drag in the list, or the wheel. A press that moves is a drag, not a tap on a row.
  const float k = ReferencePerPixel();
  const sky::Vec2 p = sky::Input::MousePosition();
  const sky::UiElement* v = viewport.Get();
  const bool overlay = (confirmPanel && confirmPanel->ActiveSelf()) || (renamePanel && renamePanel->ActiveSelf());
  // A press counts when it begins inside the viewport with no overlay open; after that the pointer
  // may leave the viewport and the drag goes on.
  if (sky::Input::MouseButtonDown() && v && v->ContainsScreenPoint(p) && !overlay) {
    pressed_ = true;
    dragging_ = false;
    pressY_ = lastY_ = p.y;
  }
  if (pressed_ && sky::Input::MouseButton()) {
    // Measured from where the press began, so slow moves add up. Once set, dragging_ holds until
    // the button is up, even if the pointer returns to its start.
    if (std::abs(p.y - pressY_) * k > kDragThreshold) dragging_ = true;
    if (dragging_) scroll_ += (p.y - lastY_) * k;  // the list follows the finger
    lastY_ = p.y;
  } else if (!sky::Input::MouseButton()) {
    pressed_ = false;
    // A row handler that runs on release before this point still finds dragging_ set and ignores
    // the tap.
    dragging_ = false;
  }
  if (const float wheel = sky::Input::ScrollDelta(); wheel != 0 && !overlay) scroll_ -= wheel * kWheelStep;

  // Must come before Place: it clamps scroll_ after the input above and may ask for a new
  // placement.
  Bind(false);
  Place();

  // Counted down before ShowStatus, so an expired notice leaves the line in the same frame.
  if (noticeLeft_ > 0) {
    noticeLeft_ -= sky::Time::UnscaledDeltaTime();
    if (noticeLeft_ <= 0) notice_.clear();
  }
  ShowStatus();

  // The name being typed.
  if (!renameId_.empty()) {
    for (char c : sky::Input::TypedText()) {
      // Enter and Escape end the loop with a return, because the handler may have closed the
      // rename; characters typed after them in this frame are dropped.
      if (c == sky::Input::kEnter) {
        OnRenameOk();
        return;
      }
      if (c == sky::Input::kEscape) {
        OnRenameCancel();
        return;
      }
      // While the old name is selected, one backspace removes all of it.
      if (c == sky::Input::kBackspace && renameSelected_) {
        renameBuffer_.clear();
        renameSelected_ = false;
        continue;
      }
      if (c == sky::Input::kBackspace) {
        // Removes the continuation bytes first and then the lead byte, so one backspace takes a
        // whole character.
        while (!renameBuffer_.empty() && (static_cast<unsigned char>(renameBuffer_.back()) & 0xC0) == 0x80)
          renameBuffer_.pop_back();
        if (!renameBuffer_.empty()) renameBuffer_.pop_back();
        continue;
      }
      // Skips control characters. The cast keeps bytes from 0x80 up, which belong to multi-byte
      // characters, from comparing as negative.
      if (static_cast<unsigned char>(c) < 0x20) continue;
      if (renameSelected_) {
        renameBuffer_.clear();
        renameSelected_ = false;
      }
      const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
      if (continuation || Utf8Characters(renameBuffer_) < kMaxNameCharacters) renameBuffer_ += c;
    }
    blink_ += sky::Time::UnscaledDeltaTime();
    // The cursor is shown for the first 0.6 of each second, in unscaled time.
    const bool cursor = std::fmod(blink_, 1.0f) < 0.6f;
    if (cursor != cursorShown_ || renameBuffer_ != shownBuffer_) {
      cursorShown_ = cursor;
      ShowRename();
    }
  }
}

void MixesPanel::ShowRename() {
  shownBuffer_ = renameBuffer_;
  if (sky::Text* t = renameText.Get()) {
    // The field shows the end of the name, where the typing goes; the old name, while selected,
    // in the selection's colour.
    t->text = Tail(renameBuffer_, kFieldCharacters);
    t->text += cursorShown_ ? '|' : ' ';
    t->color = renameSelected_ ? kSelectedColour : kTextColour;
  }
  const size_t n = Utf8Characters(renameBuffer_);
  // Five letters read "5 OF 48 LETTERS, THEN ENTER". An untouched old name reads "TYPE TO REPLACE
  // IT, THEN ENTER", whatever its length.
  std::string hint = renameSelected_ ? "TYPE TO REPLACE IT" : std::to_string(n) + " OF " +
                                                                 std::to_string(kMaxNameCharacters) + " LETTERS";
  hint += n >= kMaxNameCharacters && !renameSelected_ ? " (FULL)" : "";
  hint += ", THEN ENTER";
  if (hint != hintShown_) {
    hintShown_ = hint;
    SetText(renameHint.Get(), hint);
  }
}

// ---- the rows' buttons ------------------------------------------------------------------------

void MixesPanel::OnRowWatch(int slot) {
  if (dragging_) return;  // the end of a drag, not a tap
  const sky::MixInfo* m = MixOfSlot(slot);
  if (!m) return;
  std::string why;
  if (!sky::Mixes().Watch(m->id, &why)) Notice("CANNOT WATCH IT: " + why);
}

void MixesPanel::OnRowRename(int slot) {
  if (dragging_) return;
  const sky::MixInfo* m = MixOfSlot(slot);
  if (!m) return;
  // Must precede the assignments below, because it clears renameId_ and turns text entry off.
  CloseOverlays();
  renameId_ = m->id;
  renameBuffer_ = m->name;
  renameSelected_ = true;
  blink_ = 0;
  cursorShown_ = true;
  ShowRename();
  if (sky::Object* p = renamePanel.Get()) p->SetActive(true);
  sky::Input::SetTextEntry(true);
}

void MixesPanel::OnRowVideo(int slot) {
  if (dragging_) return;
  const sky::MixInfo* m = MixOfSlot(slot);
  if (!m) return;
  // An older notice would otherwise cover the progress of the new export.
  notice_.clear();
  if (!sky::Mixes().StartExport(m->id)) {
    std::string why;
    // The condition is evaluated first and fills why. If exporting is possible in general, the
    // reason for this failure is in the export's own message.
    Notice(sky::Mixes().CanExport(&why) ? "NO VIDEO: " + sky::Mixes().Export().message : "NO VIDEO: " + why);
  }
  statusKey_.clear();
}

void MixesPanel::OnRowDelete(int slot) {
  if (dragging_) return;
  const sky::MixInfo* m = MixOfSlot(slot);
  if (!m) return;
  CloseOverlays();
  deleteId_ = m->id;
  // The name is copied because the notice needs it after the mix has left the list.
  deleteName_ = m->name;
  if (sky::Text* t = confirmText.Get()) t->text = "Delete \u201c" + m->name + "\u201d?\nIt cannot be brought back.";
  if (sky::Object* p = confirmPanel.Get()) p->SetActive(true);
}

void MixesPanel::OnConfirmDelete() {
  if (!deleteId_.empty() && sky::Mixes().Delete(deleteId_)) Notice("\u201c" + deleteName_ + "\u201d WAS DELETED");
  // Comes last, since it clears deleteId_. The overlay closes whether or not the deletion
  // succeeded.
  CloseOverlays();
}

void MixesPanel::OnCancelDelete() { CloseOverlays(); }

void MixesPanel::OnRenameOk() {
  if (renameId_.empty()) return;
  if (!sky::Mixes().Rename(renameId_, renameBuffer_)) {
    // The field stays open with what was typed, so the name can be corrected.
    Notice("A MIX NEEDS A NAME");
    return;
  }
  CloseOverlays();
}

void MixesPanel::OnRenameCancel() { CloseOverlays(); }

// Changes nothing on the panel itself; Bind and ShowStatus follow the export's phase on a later
// frame.
void MixesPanel::OnCancelVideo() { sky::Mixes().CancelExport(); }
