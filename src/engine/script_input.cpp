/*
 * Plays a timed text script of user input into the running engine. Load reads the file and hands
 * its text to Parse, which checks the lines and stores them as actions in actions_. Feed then
 * walks that list with next_ as its cursor and carries out whatever has come due: text, focus
 * changes and pointer events are queued on Runtime, keys go through PressKey, and quit goes to
 * App. Object names are looked up only when a tap or click falls due, so the object must exist and
 * be active then, not at load.
 */
#include "engine/script_input.h"

#include <sstream>

#include "engine/keyboard.h"
#include "engine/runtime.h"
#include "platform/app.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/ui.h"

namespace sky::engine {
namespace {
// 64 MiB, or 67,108,864 bytes: the limit handed to ReadInputFile.
constexpr size_t kMaxScriptBytes = 64u << 20;
}  // namespace

bool InputScript::Load(const std::string& path, std::string& error) {
  std::string text, why;
  if (!ReadInputFile(path, kMaxScriptBytes, text, why)) {
    error = path + ": cannot open the input script: " + why;
    return false;
  }
  return Parse(text, path, error);
}

// Replaces any earlier script and rewinds the cursor. Parsing stops at the first bad line, with
// the actions before it already in actions_, so the list is complete only when this returns true.
bool InputScript::Parse(const std::string& text, const std::string& name, std::string& error) {
  actions_.clear();
  next_ = 0;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  double last = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so the number in a message matches the line in the file.
    ++n;
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream ls(line);
    ScriptAction a;
    a.line = n;
    std::string verb;
    // Returns false so that a check can set the message and leave Parse in one statement.
    auto fail = [&](const std::string& what) {
      error = name + ":" + std::to_string(n) + ": " + what;
      return false;
    };
    if (!(ls >> a.time) || a.time < 0) return fail("expected a time in seconds (>= 0) first");
    // Feed stops at the first action that is not yet due, so the list must be in time order. Equal
    // times are allowed and run in file order.
    if (a.time < last) return fail("times must not go backwards");
    last = a.time;
    if (!(ls >> verb)) return fail("expected an action: tap, click, focus, type, key or quit");
    std::string rest;
    std::getline(ls, rest);
    std::string raw = rest;  // `type` keeps its text as written
    const auto b = rest.find_first_not_of(" \t"), e = rest.find_last_not_of(" \t\r");
    rest = b == std::string::npos ? "" : rest.substr(b, e - b + 1);
    if (verb == "tap" || verb == "click") {
      if (rest.empty()) return fail(verb + " needs an object name");
      a.kind = verb == "tap" ? ScriptAction::Kind::Tap : ScriptAction::Kind::Click;
      a.target = rest;
    } else if (verb == "focus") {
      if (rest == "lost")
        a.kind = ScriptAction::Kind::FocusLost;
      else if (rest == "gained")
        a.kind = ScriptAction::Kind::FocusGained;
      else
        return fail("focus takes \"lost\" or \"gained\"");
    } else if (verb == "type") {
      // The text as written after one separator, trailing spaces included.
      std::string text = raw;
      // Extraction of the verb stops right before the separator, so raw still starts with it. For
      // "2 type  hi" (two spaces) raw is "  hi" and the stored text is " hi".
      if (!text.empty() && (text[0] == ' ' || text[0] == '\t')) text.erase(0, 1);
      // getline leaves the '\r' of a CRLF line ending in place; it must not be typed.
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (text.empty()) return fail("type needs the text to type");
      a.kind = ScriptAction::Kind::Type;
      a.target = text;
    } else if (verb == "key") {
      Key k;
      // The name is checked here so that a bad key fails at load; k is dropped, and Feed converts
      // the stored name again.
      if (!KeyFromName(rest, &k))
        return fail("key takes Escape, Enter, Space, Tab, BackTab, Up, Down, Left, Right, Backspace or a digit");
      a.kind = ScriptAction::Kind::Key;
      a.target = rest;
    } else if (verb == "quit") {
      if (!rest.empty()) return fail("quit takes nothing after it");
      a.kind = ScriptAction::Kind::Quit;
    } else {
      return fail("unknown action \"" + verb + "\" (tap, click, focus, type, key, quit)");
    }
    actions_.push_back(std::move(a));
  }
  return true;
}

namespace {
// A key as the characters that stand for it in typed text ('\x1b' for Escape; nothing for a key
// that types none).
std::string_view KeyText(const std::string& name) {
  if (name == "Escape") return "\x1b";
  if (name == "Enter") return "\n";
  if (name == "Backspace") return "\b";
  return {};
}
}  // namespace

// Runs every action due by realTime, possibly several in one call. With inputs false only quit
// still acts: keys are appended to `keys` as text when it is given, and the rest are logged and
// skipped. The cursor moves past skipped actions as well, so they do not run later.
void InputScript::Feed(double realTime, bool inputs, std::string* keys) {
  // A tiny tolerance: times are written in decimal, frames are sums of the step.
  while (next_ < actions_.size() && actions_[next_].time <= realTime + 1e-9) {
    const ScriptAction& a = actions_[next_++];
    if (!inputs && a.kind != ScriptAction::Kind::Quit) {
      if (a.kind == ScriptAction::Kind::Key && keys) keys->append(KeyText(a.target));
      else LogInfo("input script line " + std::to_string(a.line) + " skipped: a replay is playing");
      continue;
    }
    switch (a.kind) {
      case ScriptAction::Kind::Type: Runtime::Get().QueueText(a.target); break;
      case ScriptAction::Kind::Key: {
        Key k = Key::Escape;
        KeyFromName(a.target, &k);
        PressKey(Runtime::Get(), k);
        break;
      }
      case ScriptAction::Kind::Tap: TapObject(a.target); break;
      case ScriptAction::Kind::Click: ClickButton(a.target); break;
      case ScriptAction::Kind::FocusLost: Runtime::Get().QueueFocus(false); break;
      case ScriptAction::Kind::FocusGained: Runtime::Get().QueueFocus(true); break;
      case ScriptAction::Kind::Quit: App::Quit(); break;
    }
  }
}

namespace {
// The object named `nameOrPath` whose component satisfies `pick`: a path is looked up in each loaded
// scene; a plain name matches the first such object, depth first, in load order.
template <class Pick>
Component* FindNamed(const std::string& nameOrPath, Pick pick) {
  Component* found = nullptr;
  const bool isPath = nameOrPath.find('/') != std::string::npos;
  Runtime::Get().ForEachComponent(
      [&](Component* c) {
        // The type and state test comes before the name test, so an inactive object does not hide
        // a later active one of the same name. The walk is not cut short; once something is found,
        // the remaining calls return at once.
        if (found || !pick(c)) return;
        const Object& o = c->GetObject();
        if (isPath ? o.Path() == nameOrPath : o.Name() == nameOrPath) found = c;
      },
      false);
  return found;
}
}  // namespace

// Queues a press and a release at the centre of the object's collider, as seen through the camera
// that shows its layer. True means the events were queued, not that anything reacted to them.
bool TapObject(const std::string& nameOrPath) {
  Component* c = FindNamed(nameOrPath, [](Component* c) {
    return c->Type().IsA(Collider2D::StaticType()) && c->IsActiveAndEnabled();
  });
  if (!c) {
    WarnDroppedTap(nameOrPath, "no active object with a collider has that name");
    return false;
  }
  const int layer = c->GetObject().Layer();
  Camera* cam = Runtime::Get().CameraShowing(layer);
  if (!cam) {
    WarnDroppedTap(nameOrPath, "no camera shows its layer " + std::to_string(layer));
    return false;
  }
  // The cast holds because the predicate above accepted only Collider2D types.
  const Vec2 p = Runtime::ScreenPointThrough(*cam, static_cast<Collider2D*>(c)->WorldCenter());
  PointerEvent press{PointerEvent::Kind::Press, p, true, 0};
  press.aim = nameOrPath;
  Runtime::Get().QueuePointer(press);
  Runtime::Get().QueuePointer({PointerEvent::Kind::Release, p, true, 0});
  return true;
}

// Works on sliders as well as buttons; a slider is clicked at its middle.
bool ClickButton(const std::string& nameOrPath) {
  Component* c = FindNamed(nameOrPath, [](Component* c) {
    return (c->Type().IsA(Button::StaticType()) || c->Type().IsA(Slider::StaticType())) && c->IsActiveAndEnabled();
  });
  if (!c) {
    LogWarning("click " + nameOrPath + ": no active button has that name");
    return false;
  }
  const Vec4 r = static_cast<UiElement*>(c)->ScreenRect();
  // z and w are width and height, so this is the centre: a rect of (100, 40, 200, 60) gives (200,
  // 70).
  const Vec2 p{r.x + r.z * 0.5f, r.y + r.w * 0.5f};
  // The move goes first so that the pointer is already at the point when the press arrives.
  Runtime::Get().QueuePointer({PointerEvent::Kind::Move, p, false, 0});
  Runtime::Get().QueuePointer({PointerEvent::Kind::Press, p, false, 0});
  Runtime::Get().QueuePointer({PointerEvent::Kind::Release, p, false, 0});
  return true;
}

}  // namespace sky::engine
