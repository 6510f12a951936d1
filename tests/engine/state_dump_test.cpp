// The state dump: every field of every component, written from the type descriptions.

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/engine_fixture.h"
#include "engine/state_dump.h"
#include "probe.h"

namespace {

using skytest::Probe;

class StateDumpTest : public skytest::EngineTest {};

TEST_F(StateDumpTest, AValueWrittenInAFrameShowsInThatFramesDump) {
  content.WriteScene("S", R"({"objects": [
    {"name": "Cam", "components": [{"type": "Camera", "isMain": true}]},
    {"name": "P", "components": [{"type": "Probe", "label": "p", "other": "Cam", "peer": "P"}]}
  ]})");
  sky::Scene* s = Load("S");
  const std::string file = content.Root() + "/d.jsonl";
  sky::engine::StateDump dump;
  ASSERT_TRUE(dump.Open(file, 1, {"Probe"}));
  rt().endOfFrame = [&] { dump.EndOfFrame(false); };
  auto* p = s->Find("P")->GetComponent<Probe>();
  Step(2);
  p->label = "changed";
  Step();
  dump.Close();
  std::ifstream in(file);
  std::string line;
  std::vector<nlohmann::json> lines;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 3u) << "one Probe, three frames";
  EXPECT_EQ(lines[2]["frame"], 2);
  EXPECT_EQ(lines[2]["object"], "P");
  EXPECT_EQ(lines[2]["component"], "Probe");
  const auto& f = lines[2]["fields"];
  EXPECT_EQ(f["label"], "changed");
  EXPECT_EQ(f["updates"], 3) << "private fields are dumped too";
  EXPECT_EQ(f["other"], "Cam") << "references as object paths";
  EXPECT_EQ(f["peer"], "P");
  EXPECT_TRUE(f["hideOnAwake"].is_null());
}

TEST(DumpValues, FloatsReadBackToTheSameValue) {
  EXPECT_EQ(nlohmann::json(sky::engine::ShortestDouble(1.0f)).dump(), "1.0");
  EXPECT_EQ(nlohmann::json(sky::engine::ShortestDouble(0.3f)).dump(), "0.3");
  EXPECT_EQ(nlohmann::json(sky::engine::ShortestDouble(std::nextafter(0.3f, 1.0f))).dump(), "0.30000004");
  EXPECT_EQ(nlohmann::json(sky::engine::ShortestDouble(-0.005f)).dump(), "-0.005");
  for (float v : {0.1f, 1e-7f, 123456.78f, 0.999999f})
    EXPECT_EQ(static_cast<float>(sky::engine::ShortestDouble(v)), v);
}

}  // namespace
