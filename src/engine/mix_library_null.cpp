// The mix library game code talks to: the one the runtime was started with, else one that keeps
// nothing, so that game code reads an empty list and "Unavailable" instead of crashing.

#include "platform/mixes.h"

#include "engine/runtime.h"

namespace sky {
namespace {

// Nothing here changes during a run: the list stays empty and its version stays 0, so a caller
// comparing versions sees no update.
class NullMixLibrary final : public MixLibrary {
public:
  void NoteVividness(float) override {}
  KeepAnswer Keep(bool) override { return KeepAnswer::Unavailable; }
  KeepState LastKeep(std::string*) override { return KeepState::None; }
  int Limit() const override { return 0; }
  const std::vector<MixInfo>& List() override { return empty_; }
  uint64_t ListVersion() const override { return 0; }
  bool Reading() const override { return false; }
  void Refresh() override {}
  std::shared_ptr<Sprite> Thumbnail(std::string_view) override { return nullptr; }
  bool Rename(std::string_view, std::string_view) override { return false; }
  bool Delete(std::string_view) override { return false; }
  bool Watch(std::string_view, std::string* why) override {
    // The reason is optional, so it is written only when the caller passes a string.
    if (why) *why = "this run keeps no mixes";
    return false;
  }
  bool TakeReturnedFromWatch() override { return false; }
  bool CanExport(std::string* why) override {
    if (why) *why = "this run makes no videos";
    return false;
  }
  bool StartExport(std::string_view) override { return false; }
  void CancelExport() override {}
  const MixExport& Export() const override { return export_; }

private:
  // Members rather than temporaries, because List and Export return references to them.
  std::vector<MixInfo> empty_;
  MixExport export_;
};

NullMixLibrary gNullLibrary;

}  // namespace

MixLibrary& Mixes() {
  MixLibrary* library = engine::Runtime::Get().Config().mixes;
  return library ? *library : gNullLibrary;
}

}  // namespace sky
