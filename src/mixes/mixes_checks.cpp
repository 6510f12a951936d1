// Preconditions of the mixes components that the code relies on and skips at run time when they do
// not hold: every row of the list has its row button with the name as its first child, its texts,
// its picture and its three buttons with their labels; the list has a rectangle to scroll in; the
// keep button's message and confirmation are there. The loader and `skyloop check` refuse a scene
// that breaks one, naming the file and the JSON pointer.

#include <string>
#include <vector>

#include "mixes/mix_keeper.h"
#include "mixes/mixes_panel.h"
#include "platform/object.h"
#include "platform/scene.h"
#include "platform/scene_check.h"
#include "platform/ui.h"

namespace {

template <class T, class F>
void ForEach(const sky::Object& o, F&& f) {
  for (const auto& c : o.Components())
    if (c->Type().IsA(T::StaticType())) f(static_cast<const T&>(*c));
  for (const sky::Object* child : o.Children()) ForEach<T>(*child, f);
}

void CheckRow(const sky::Object* row, const std::string& at, std::vector<std::string>& messages) {
  if (!row) {
    messages.push_back(at + ": names no object");
    return;
  }
  auto need = [&](const char* path, const sky::TypeInfo& type, const char* what) -> const sky::Object* {
    const sky::Object* o = row->Find(path);
    if (!o || !o->FindComponent(type)) {
      messages.push_back(at + ": the row \"" + row->Path() + "\" needs a child \"" + path + "\" that carries " + what);
      return nullptr;
    }
    return o;
  };
  if (const sky::Object* hit = need("Hit", sky::Button::StaticType(), "a Button")) {
    const sky::Object* first = hit->Child(0);
    if (!first || first->Name() != "Name" || !first->FindComponent<sky::Text>())
      messages.push_back(at + ": the first child of \"" + hit->Path() +
                         "\" must be its \"Name\" Text (the row's label)");
  }
  need("Hit/Info", sky::Text::StaticType(), "a Text");
  need("Hit/Route", sky::Text::StaticType(), "a Text");
  need("Hit/Thumb", sky::Image::StaticType(), "an Image");
  for (const char* b : {"RenameButton", "VideoButton", "DeleteButton"})
    if (const sky::Object* o = need(b, sky::Button::StaticType(), "a Button"))
      if (!o->Child(0) || !o->Child(0)->FindComponent<sky::Text>())
        messages.push_back(at + ": the first child of \"" + o->Path() + "\" must carry the button's Text label");
}

void CheckMixes(const sky::Scene& scene, const std::string& file, std::vector<std::string>& messages) {
  for (const sky::Object* root : scene.Roots()) {
    ForEach<MixesPanel>(*root, [&](const MixesPanel& p) {
      const std::string at = file + ": " + sky::ComponentPointer(p);
      if (p.rows.empty()) messages.push_back(at + "/rows: the list needs at least one row");
      for (size_t i = 0; i < p.rows.size(); ++i) CheckRow(p.rows[i].Get(), at + "/rows/" + std::to_string(i), messages);
      if (!p.viewport) messages.push_back(at + "/viewport: the list needs the rectangle it scrolls in");
      if (!(p.rowHeight > 0)) messages.push_back(at + "/rowHeight: must be above 0");
      if (!p.renameText || !p.renamePanel || !p.confirmText || !p.confirmPanel || !p.status)
        messages.push_back(at + ": the list needs its status line, its rename field and its delete confirmation");
    });
    ForEach<MixKeeper>(*root, [&](const MixKeeper& k) {
      if (!k.message || !k.confirmPanel || !k.confirmText)
        messages.push_back(file + ": " + sky::ComponentPointer(k) +
                           ": the keep button needs its message, its confirmation panel and the confirmation's text");
    });
  }
}

[[maybe_unused]] const bool kRegistered = [] {
  sky::AddSceneCheck(&CheckMixes);
  return true;
}();

}  // namespace
