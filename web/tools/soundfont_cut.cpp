/*
 * Cuts a SoundFont 2 file held in memory by validating it, marking what is needed and writing the
 * survivors out again with new indices. Parse turns the bytes into tables and pointers that still
 * refer to the input buffer, and both entry points that take a file start with it, since later
 * code indexes those tables without bounds checks. CutSoundfont then works downwards, from presets
 * to instruments to samples, before it writes anything, because the old-to-new index maps must be
 * complete when records are patched. PresetsSelected is separate: it turns channel setups into the
 * preset and note map that CutSoundfont takes.
 */
#include "soundfont_cut.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

namespace sky::tools {
namespace {

constexpr int kGenInstrument = 41;  // preset zone generator: the instrument
constexpr int kGenSampleId = 53;    // instrument zone generator: the sample
constexpr int kGenKeyRange = 43;    // a zone's keys: low, high
constexpr int kGenVelRange = 44;    // a zone's velocities: low, high
constexpr uint32_t kGuardPoints = 46;
constexpr uint16_t kRomSample = 0x8000;

// Multi-byte fields are assembled byte by byte, low byte first, so neither the host's byte order
// nor the alignment of the pointer matters.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
// Keeps the low 16 bits of `v`; higher bits are dropped without notice, so the caller must know
// that the value fits.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A view into the buffer being parsed: `id` and `data` own nothing and are valid only as long as
// that buffer is. `size` is the size field of the header, which leaves out the header and the pad
// byte.
struct Chunk {
  std::string_view id;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// The sub-chunks of a chunk's body (after its form type, for RIFF and LIST).
bool SubChunks(const uint8_t* data, uint32_t size, std::vector<Chunk>& out, std::string& error) {
  uint32_t at = 0;
  while (at < size) {
    // Tested before the header is read; it also keeps `size - at - 8` below from wrapping around.
    if (size - at < 8) {
      error = "a chunk header is cut short";
      return false;
    }
    Chunk c{std::string_view(reinterpret_cast<const char*>(data + at), 4), data + at + 8, U32(data + at + 4)};
    if (c.size > size - at - 8) {
      error.assign("chunk '").append(c.id).append("' runs past its parent");
      return false;
    }
    out.push_back(c);
    // A body of odd size is followed by a pad byte that its size field does not count: a 5-byte
    // body moves `at` by 14. For the last chunk this may put `at` one past `size`, which ends the
    // loop just the same.
    at += 8 + c.size + (c.size & 1);
  }
  return true;
}

const Chunk* Find(const std::vector<Chunk>& chunks, std::string_view id) {
  for (const Chunk& c : chunks)
    if (c.id == id) return &c;
  return nullptr;
}

// A hydra table: fixed-size records, the last of them the terminal record.
struct Table {
  const uint8_t* data = nullptr;
  uint32_t count = 0;  // records, the terminal one included
  uint32_t size = 0;   // bytes of one record
  // Does no bounds check. The index is widened before the multiplication so that a large table
  // cannot overflow 32 bits.
  const uint8_t* At(uint32_t i) const { return data + static_cast<size_t>(i) * size; }
};

// What Parse found. All pointers, those inside the tables too, refer to the caller's file buffer,
// so that vector must stay alive and unmodified while this is in use.
struct Parsed {
  const uint8_t* info = nullptr;  // the whole INFO list, header included
  uint32_t infoBytes = 0;
  const uint8_t* smpl = nullptr;
  uint32_t points = 0;
  const uint8_t* sm24 = nullptr;  // one byte a point, or none
  Table phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
};

bool ReadTable(const std::vector<Chunk>& pdta, std::string_view id, uint32_t recordSize, Table& t,
               std::string& error) {
  const Chunk* c = Find(pdta, id);
  if (!c) {
    error.assign("no '").append(id).append("' chunk");
    return false;
  }
  // At least one record is required, because the code that follows computes `count - 1` and reads
  // the last record as the terminal one.
  if (c->size % recordSize != 0 || c->size / recordSize < 1) {
    error.assign(1, '\'').append(id).append("' is not a whole number of records");
    return false;
  }
  t = Table{c->data, c->size / recordSize, recordSize};
  return true;
}

// Checks that the bag indices of `owners` (at byte `field` of each record) rise within `bags`, and that
// the generator and modulator indices of `bags` rise within their tables.
bool CheckIndices(const Table& owners, size_t field, const Table& bags, const Table& gens, const Table& mods,
                  std::string_view what, std::string& error) {
  // Writing `i + 1 < count` avoids subtracting from an unsigned count. Equal neighbours are
  // accepted: they are an owner without zones.
  for (uint32_t i = 0; i + 1 < owners.count; ++i)
    if (U16(owners.At(i) + field) > U16(owners.At(i + 1) + field)) {
      error = std::string(what) + " " + std::to_string(i) + ": its zones go backwards";
      return false;
    }
  // With the indices rising and the last one equal to the terminal bag's index, no owner can point
  // past the bag table. Bags 0, 2, 5 for two owners and the terminal record therefore need a table
  // of 6 bags.
  if (U16(owners.At(owners.count - 1) + field) != bags.count - 1) {
    error = std::string(what) + ": the zone count of the terminal record is not the zone table's";
    return false;
  }
  for (uint32_t i = 0; i + 1 < bags.count; ++i)
    if (U16(bags.At(i)) > U16(bags.At(i + 1)) || U16(bags.At(i) + 2) > U16(bags.At(i + 1) + 2)) {
      error = std::string(what) + " zone " + std::to_string(i) + ": its generators or modulators go backwards";
      return false;
    }
  // The same argument one level down: once this holds, the ranges that Gens and Mods return stay
  // inside their tables.
  if (U16(bags.At(bags.count - 1)) != gens.count - 1 || U16(bags.At(bags.count - 1) + 2) != mods.count - 1) {
    error = std::string(what) + " zones: the terminal record does not end the generator and modulator tables";
    return false;
  }
  return true;
}

bool Parse(const std::vector<uint8_t>& sf2, Parsed& p, std::string& error) {
  if (sf2.size() < 12 || std::memcmp(sf2.data(), "RIFF", 4) != 0 || std::memcmp(sf2.data() + 8, "sfbk", 4) != 0) {
    error = "not a SoundFont 2 file (no RIFF 'sfbk' header)";
    return false;
  }
  const uint32_t riffSize = U32(sf2.data() + 4);
  // The size field leaves out the 8 bytes of id and size but counts the 4 of 'sfbk', hence the
  // lower limit of 4. Bytes after the RIFF chunk are tolerated and ignored.
  if (riffSize < 4 || riffSize > sf2.size() - 8) {
    error = "the RIFF chunk runs past the end of the file";
    return false;
  }
  std::vector<Chunk> top;
  if (!SubChunks(sf2.data() + 12, riffSize - 4, top, error)) return false;
  std::map<std::string, std::vector<Chunk>> lists;
  for (const Chunk& c : top) {
    // Top-level chunks other than lists are skipped, and so do not reach the output either.
    if (c.id != "LIST" || c.size < 4) continue;
    const std::string type(reinterpret_cast<const char*>(c.data), 4);
    // Without this test a second list of the same type would have its chunks appended to those of
    // the first.
    if (lists.count(type)) {
      error = "two '" + type + "' lists";
      return false;
    }
    if (!SubChunks(c.data + 4, c.size - 4, lists[type], error)) return false;
    if (type == "INFO") {
      // Steps back over the list's id and size, so that the whole chunk can later be copied
      // verbatim instead of being rebuilt.
      p.info = c.data - 8;
      p.infoBytes = 8 + c.size + (c.size & 1);
    }
  }
  // Must come before the lookups below: operator[] on the map would quietly create an empty list
  // for a missing type.
  for (const char* need : {"INFO", "sdta", "pdta"})
    if (!lists.count(need)) {
      error = std::string("no '") + need + "' list";
      return false;
    }
  const Chunk* smpl = Find(lists["sdta"], "smpl");
  if (!smpl) {
    error = "no 'smpl' chunk";
    return false;
  }
  p.smpl = smpl->data;
  // Points are 16-bit, so `points` is half the byte size; an odd last byte is ignored.
  p.points = smpl->size / 2;
  if (const Chunk* sm24 = Find(lists["sdta"], "sm24")) {
    // sm24 is later copied with the same point range as smpl, so it needs at least one byte for
    // each point.
    if (sm24->size < p.points) {
      error = "'sm24' is shorter than 'smpl'";
      return false;
    }
    p.sm24 = sm24->data;
  }
  const auto& pdta = lists["pdta"];
  if (!ReadTable(pdta, "phdr", 38, p.phdr, error) || !ReadTable(pdta, "pbag", 4, p.pbag, error) ||
      !ReadTable(pdta, "pmod", 10, p.pmod, error) || !ReadTable(pdta, "pgen", 4, p.pgen, error) ||
      !ReadTable(pdta, "inst", 22, p.inst, error) || !ReadTable(pdta, "ibag", 4, p.ibag, error) ||
      !ReadTable(pdta, "imod", 10, p.imod, error) || !ReadTable(pdta, "igen", 4, p.igen, error) ||
      !ReadTable(pdta, "shdr", 46, p.shdr, error))
    return false;
  // Runs after all tables are read, as each call compares three levels: owners, their zones, and
  // the zones' generators and modulators.
  if (!CheckIndices(p.phdr, 24, p.pbag, p.pgen, p.pmod, "preset", error) ||
      !CheckIndices(p.inst, 20, p.ibag, p.igen, p.imod, "instrument", error))
    return false;
  return true;
}

// Generators [first, last) of zone `bag`.
std::pair<uint32_t, uint32_t> Gens(const Table& bags, uint32_t bag) { return {U16(bags.At(bag)), U16(bags.At(bag + 1))}; }
// The modulator counterpart of Gens, half-open too. Both read record `bag + 1` for the end of the
// range, so `bag` must not be the terminal record.
std::pair<uint32_t, uint32_t> Mods(const Table& bags, uint32_t bag) {
  return {U16(bags.At(bag) + 2), U16(bags.At(bag + 1) + 2)};
}

// Appends a chunk (id, body, pad byte) to `out`.
void PutChunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& body) {
  const size_t at = out.size();
  out.resize(at + 8);
  std::memcpy(out.data() + at, id, 4);
  // The size written leaves out the pad byte, which matches how SubChunks steps over a chunk.
  Put32(out.data() + at + 4, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() & 1) out.push_back(0);
}

std::vector<uint8_t> List(const char* type, const std::vector<std::pair<const char*, std::vector<uint8_t>>>& chunks) {
  // The list type is the start of the body, so the size that PutChunk writes later counts these 4
  // bytes.
  std::vector<uint8_t> body(type, type + 4);
  for (const auto& [id, data] : chunks) PutChunk(body, id, data);
  return body;
}

// Copies records [first, last) of `t` to the end of `out`.
void CopyRecords(std::vector<uint8_t>& out, const Table& t, uint32_t first, uint32_t last) {
  // The source lies in the input file and not in `out`, so growing `out` does not invalidate it.
  out.insert(out.end(), t.At(first), t.At(first) + static_cast<size_t>(last - first) * t.size);
}

}  // namespace

bool ListSoundfontPresets(const std::vector<uint8_t>& sf2, std::vector<PresetId>& presets, std::string& error) {
  Parsed p;
  if (!Parse(sf2, p, error)) return false;
  // Cleared only after a successful parse: on failure the caller's list is left as it was.
  presets.clear();
  for (uint32_t i = 0; i + 1 < p.phdr.count; ++i) presets.push_back({U16(p.phdr.At(i) + 22), U16(p.phdr.At(i) + 20)});
  return true;
}

bool CutSoundfont(const std::vector<uint8_t>& sf2, const PresetNotes& keep, std::vector<uint8_t>& out,
                  std::string& error) {
  Parsed p;
  if (!Parse(sf2, p, error)) return false;
  // Counts without the terminal records. ReadTable guarantees at least one record in each table,
  // so none of these wraps.
  const uint32_t presetCount = p.phdr.count - 1, instCount = p.inst.count - 1, sampleCount = p.shdr.count - 1;

  // The presets asked for, in the file's order (the first of a bank and program, as synthesizers take).
  std::vector<std::pair<uint32_t, const std::set<std::pair<int, int>>*>> presets;
  std::set<PresetId> found;
  for (uint32_t i = 0; i < presetCount; ++i) {
    const PresetId id{U16(p.phdr.At(i) + 22), U16(p.phdr.At(i) + 20)};
    const auto it = keep.find(id);
    // The pointer refers to the set inside `keep`, which stays put while this function runs. A
    // later preset with the same bank and program fails the insert and is dropped.
    if (it != keep.end() && found.insert(id).second) presets.push_back({i, &it->second});
  }
  for (const auto& [id, notes] : keep)
    if (!found.count(id)) {
      error = "no preset of bank " + std::to_string(id.bank) + ", program " + std::to_string(id.program);
      return false;
    }

  // The zones of an owner (preset or instrument) that notes reach: its global zone (the first, when it
  // names no instrument or sample), and each other zone whose key and velocity ranges hold one of the
  // notes (all of them for `all`). `reached` receives, for each zone kept, the notes that reach it.
  using Notes = std::set<std::pair<int, int>>;
  auto zones = [&](const Table& owners, size_t bagField, const Table& bags, const Table& gens, int refGen, uint32_t o,
                   const Notes& notes, bool all, std::vector<uint32_t>& kept, std::vector<Notes>& reached) {
    for (uint32_t bag = U16(owners.At(o) + bagField); bag < U16(owners.At(o + 1) + bagField); ++bag) {
      // A zone without a range generator accepts everything. Ranges in the global zone are not
      // passed on to the other zones, so a zone that relies on them is kept for more notes rather
      // than fewer.
      int keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
      bool local = false;
      for (auto [g, end] = Gens(bags, bag); g < end; ++g) {
        // A generator record is 4 bytes: the operator in the first two, then the amount, which for
        // a range is its low and high byte.
        const int op = U16(gens.At(g)), lo = gens.At(g)[2], hi = gens.At(g)[3];
        if (op == kGenKeyRange) keyLo = lo, keyHi = hi;
        if (op == kGenVelRange) velLo = lo, velHi = hi;
        local = local || op == refGen;
      }
      Notes in;
      for (const auto& [key, vel] : notes)
        if (key >= keyLo && key <= keyHi && vel >= velLo && vel <= velHi) in.insert({key, vel});
      // The global zone is kept even when no note falls in its ranges, because its generators
      // apply to the owner's other zones. With the single note (60, 100), a local zone for keys 0
      // to 59 is dropped and one for 60 to 72 is kept.
      if ((!local && bag == U16(owners.At(o) + bagField)) || all || !in.empty()) {
        kept.push_back(bag);
        reached.push_back(std::move(in));
      }
    }
  };
  // Each kept owner and its kept zones; for instruments, the notes that reach them and whether all do.
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> keptPresets, keptInsts;
  std::vector<Notes> instNotes(instCount);
  std::vector<char> instUsed(instCount, 0), instAll(instCount, 0);
  for (const auto& [pr, notes] : presets) {
    std::vector<uint32_t> bagsKept;
    std::vector<Notes> reached;
    zones(p.phdr, 24, p.pbag, p.pgen, kGenInstrument, pr, *notes, notes->empty(), bagsKept, reached);
    // `reached` runs parallel to `bagsKept`, so `z` indexes both.
    for (size_t z = 0; z < bagsKept.size(); ++z)
      for (auto [g, end] = Gens(p.pbag, bagsKept[z]); g < end; ++g)
        if (U16(p.pgen.At(g)) == kGenInstrument) {
          const uint32_t i = U16(p.pgen.At(g) + 2);
          if (i >= instCount) {
            error = "preset " + std::to_string(pr) + " names instrument " + std::to_string(i) + ", which is not there";
            return false;
          }
          instUsed[i] = 1;
          // An instrument may be shared by several presets. One preset kept whole is enough to
          // keep all its zones, whatever notes the others contribute; a separate flag is needed
          // because an empty note set here could also mean that no note has been recorded.
          instAll[i] = instAll[i] || notes->empty();
          // Only the notes that passed this preset zone are handed down, merged with those from
          // other zones and presets, so the instrument's own zones are filtered by what can really
          // arrive there.
          instNotes[i].insert(reached[z].begin(), reached[z].end());
        }
    keptPresets.push_back({pr, std::move(bagsKept)});
  }
  std::vector<int> instMap(instCount, -1), sampleMap(sampleCount, -1);
  std::vector<uint32_t> samples, pending;
  // Instruments are visited after all presets, when their note sets are complete, and in file
  // order. If only 2 and 5 are used, `instMap` sends them to 0 and 1 and leaves the rest at -1.
  for (uint32_t i = 0; i < instCount; ++i) {
    if (!instUsed[i]) continue;
    instMap[i] = static_cast<int>(keptInsts.size());
    std::vector<uint32_t> bagsKept;
    std::vector<Notes> reached;
    zones(p.inst, 20, p.ibag, p.igen, kGenSampleId, i, instNotes[i], instAll[i], bagsKept, reached);
    for (uint32_t bag : bagsKept)
      for (auto [g, end] = Gens(p.ibag, bag); g < end; ++g)
        if (U16(p.igen.At(g)) == kGenSampleId) pending.push_back(U16(p.igen.At(g) + 2));
    keptInsts.push_back({i, std::move(bagsKept)});
  }
  while (!pending.empty()) {  // with the samples linked to them (the other side of a stereo pair)
    const uint32_t s = pending.back();
    pending.pop_back();
    if (s >= sampleCount) {
      error = "an instrument names sample " + std::to_string(s) + ", which is not there";
      return false;
    }
    // Stops the walk when two samples link to each other. The 0 set below is just a mark for
    // "seen"; the final index is assigned after the sort.
    if (sampleMap[s] >= 0) continue;
    sampleMap[s] = 0;
    samples.push_back(s);
    const uint8_t* h = p.shdr.At(s);
    if (U16(h + 44) & kRomSample) {
      error = "sample " + std::to_string(s) + " is in ROM, which this tool does not handle";
      return false;
    }
    const uint16_t type = U16(h + 44) & 0x7fff;
    if (type != 1) pending.push_back(U16(h + 42));  // not mono: linked
  }
  // The stack yields samples in an arbitrary order; sorting restores the file's order before
  // numbers are given out. Samples found as 9, 4 become 4 at index 0 and 9 at index 1.
  std::sort(samples.begin(), samples.end());
  for (size_t k = 0; k < samples.size(); ++k) sampleMap[samples[k]] = static_cast<int>(k);

  // The sample data: each kept sample's points from its start (or loop start, if before it) to its end
  // (or loop end, if after it) and the guard points after it, as far as the original has them.
  std::vector<uint8_t> smpl, sm24, shdr;
  for (uint32_t s : samples) {
    const uint8_t* h = p.shdr.At(s);
    const uint32_t start = U32(h + 20), end = U32(h + 24), loopStart = U32(h + 28), loopEnd = U32(h + 32);
    if (start > end || end > p.points) {
      error = "sample " + std::to_string(s) + " lies outside the sample data";
      return false;
    }
    const uint32_t from = std::min(start, loopStart);
    // Added in 64 bits, since a loop end near the 32-bit limit would wrap and give too small an
    // end. The result is not below `from`, because `end` was checked against the number of points.
    const uint32_t to = std::min<uint64_t>(p.points, static_cast<uint64_t>(std::max(end, loopEnd)) + kGuardPoints);
    // Where this sample begins in the new data, in points and not bytes; it has to be taken before
    // the insert.
    const uint32_t at = static_cast<uint32_t>(smpl.size() / 2);
    smpl.insert(smpl.end(), p.smpl + 2 * static_cast<size_t>(from), p.smpl + 2 * static_cast<size_t>(to));
    if (p.sm24) sm24.insert(sm24.end(), p.sm24 + from, p.sm24 + to);
    const size_t r = shdr.size();
    shdr.insert(shdr.end(), h, h + 46);
    uint8_t* n = shdr.data() + r;
    // Offsets move by the same distance. A sample at 1000 to 2000 with its loop at 1100 to 1900,
    // placed at 500, is copied from 1000 up to 2046 if the data reaches that far, and gets 500 to
    // 1500 and 600 to 1400.
    Put32(n + 20, start - from + at);
    Put32(n + 24, end - from + at);
    Put32(n + 28, loopStart - from + at);
    Put32(n + 32, loopEnd - from + at);
    // The link is renumbered as well. Its target has a place in `sampleMap`, because the walk
    // above queued the link of each sample that is not mono.
    if ((U16(h + 44) & 0x7fff) != 1) Put16(n + 42, static_cast<uint32_t>(sampleMap[U16(h + 42)]));
  }
  if (smpl.size() < 2 * kGuardPoints) smpl.resize(2 * kGuardPoints, 0);  // an empty font still has data
  // Brings the low bytes to one for each point again, in case smpl was just padded with zeros.
  if (p.sm24) sm24.resize(smpl.size() / 2, 0);
  shdr.insert(shdr.end(), p.shdr.At(sampleCount), p.shdr.At(sampleCount) + 46);  // EOS

  // The hydra: each kept owner's kept zones, with their generators and modulators, renumbered.
  auto hydra = [&](const Table& owners, size_t bagField, const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& kept,
                   const Table& bags, const Table& gens, const Table& mods, int refGen, const std::vector<int>& refMap,
                   std::vector<uint8_t>& ownOut, std::vector<uint8_t>& bagOut, std::vector<uint8_t>& modOut,
                   std::vector<uint8_t>& genOut) {
    uint32_t bagCount = 0, genCount = 0, modCount = 0;
    auto putBag = [&] {
      bagOut.resize(bagOut.size() + 4);
      // Stores the running totals, which are the index of the zone's first generator and
      // modulator. It must therefore run before the zone's own records are counted.
      Put16(bagOut.data() + bagOut.size() - 4, genCount);
      Put16(bagOut.data() + bagOut.size() - 2, modCount);
    };
    for (const auto& [o, zonesKept] : kept) {
      const size_t r = ownOut.size();
      CopyRecords(ownOut, owners, o, o + 1);
      // The copied record still holds the old zone index; the new one is the number of zones
      // written so far.
      Put16(ownOut.data() + r + bagField, bagCount);
      for (uint32_t bag : zonesKept) {
        putBag();
        ++bagCount;
        const auto [g0, g1] = Gens(bags, bag);
        const size_t gr = genOut.size();
        CopyRecords(genOut, gens, g0, g1);
        for (uint32_t g = 0; g < g1 - g0; ++g) {
          uint8_t* rec = genOut.data() + gr + 4 * g;
          // References are mapped through `refMap`. A -1 cannot turn up here, as the instruments
          // or samples named by the kept zones were all marked when the zones were chosen.
          if (U16(rec) == refGen) Put16(rec + 2, static_cast<uint32_t>(refMap[U16(rec + 2)]));
        }
        genCount += g1 - g0;
        const auto [m0, m1] = Mods(bags, bag);
        CopyRecords(modOut, mods, m0, m1);
        modCount += m1 - m0;
      }
    }
    const size_t r = ownOut.size();
    CopyRecords(ownOut, owners, owners.count - 1, owners.count);  // the terminal records
    // The terminal owner and terminal bag close the last ranges. With two kept zones of 3 and 2
    // generators the bags hold 0, 3 and 5, and the one terminal generator sits at index 5, which
    // is what CheckIndices demands.
    Put16(ownOut.data() + r + bagField, bagCount);
    putBag();
    CopyRecords(modOut, mods, mods.count - 1, mods.count);
    CopyRecords(genOut, gens, gens.count - 1, gens.count);
  };
  std::vector<uint8_t> phdr, pbag, pmod, pgen, inst, ibag, imod, igen;
  // Instrument references go through `instMap` here and sample references through `sampleMap`
  // below; both maps must be final by now.
  hydra(p.phdr, 24, keptPresets, p.pbag, p.pgen, p.pmod, kGenInstrument, instMap, phdr, pbag, pmod, pgen);
  hydra(p.inst, 20, keptInsts, p.ibag, p.igen, p.imod, kGenSampleId, sampleMap, inst, ibag, imod, igen);
  if (pgen.size() / 4 > 0xffff || igen.size() / 4 > 0xffff || pbag.size() / 4 > 0xffff || ibag.size() / 4 > 0xffff) {
    error = "the cut hydra has too many records";  // cannot happen: it is a part of the original's
    return false;
  }

  std::vector<std::pair<const char*, std::vector<uint8_t>>> sdta{{"smpl", std::move(smpl)}};
  if (p.sm24) sdta.push_back({"sm24", std::move(sm24)});
  std::vector<uint8_t> body{'s', 'f', 'b', 'k'};
  body.insert(body.end(), p.info, p.info + p.infoBytes);
  PutChunk(body, "LIST", List("sdta", sdta));
  PutChunk(body, "LIST", List("pdta", {{"phdr", phdr}, {"pbag", pbag}, {"pmod", pmod}, {"pgen", pgen},
                                       {"inst", inst}, {"ibag", ibag}, {"imod", imod}, {"igen", igen},
                                       {"shdr", shdr}}));
  // `out` is first touched here, after the last possible error, so a failed cut leaves it
  // unchanged.
  out.clear();
  PutChunk(out, "RIFF", body);
  return true;
}

PresetNotes PresetsSelected(const std::vector<ChannelSetup>& setups, const std::vector<PresetId>& available) {
  const std::set<PresetId> have(available.begin(), available.end());
  PresetNotes selected;
  auto select = [&](const ChannelSetup& c) {
    // For percussion the channel's own bank is ignored and 128 is used.
    const PresetId asked{c.percussion ? 128 : c.bank, c.program};
    // A melodic channel keeps its program and falls back to bank 0, while percussion keeps bank
    // 128 and falls back to program 0. Bank 8, program 24 becomes bank 0, program 24 when the
    // first is not available.
    const PresetId fallback{c.percussion ? 128 : 0, c.percussion ? 0 : c.program};
    const PresetId* id = have.count(asked) ? &asked : have.count(fallback) ? &fallback : nullptr;
    // Indexing creates the entry even when the channel has no notes, and CutSoundfont reads an
    // empty set as a preset to keep whole. Channels that end up on the same preset have their
    // notes merged.
    if (id) selected[*id].insert(c.notes.begin(), c.notes.end());
  };
  for (const ChannelSetup& c : setups) select(c);
  // These two calls carry no notes, so they add a missing preset but do not widen one that already
  // has notes from a setup.
  select({false, 0, 0, {}});  // every channel, when the synthesizer opens
  select({true, 128, 0, {}});  // FluidSynth's drum channel, when the soundfont loads
  return selected;
}

}  // namespace sky::tools
