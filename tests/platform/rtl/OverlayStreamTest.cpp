// The overlay shows a file as it will be after the writes made through it, and applies them in place
// or not at all: checked against a memory stream that takes the same writes, over sequences of
// overwrites, appends, cuts and growths, with each step of the in-place write made to fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/rtl/OverlayStream.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;


Bytes StreamBytes(rtl::TStream& s) {
  Bytes b(size_t(s.Size()));
  s.SetPosition(0);
  if (!b.empty()) s.ReadBuffer(b.data(), int64_t(b.size()));
  return b;
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

// One edit, made the same way on the overlay and on the model.
// The fault hook a test sets goes with the test however it ends (an exception it did not expect, a
// failed ASSERT): a later test of the process must not call into this one's dead locals.
struct THookReset {
  ~THookReset() { rtl::TOverlayStream::FaultHook = nullptr; }
};

struct TEdit {
  enum { Write, SetSize } Kind;
  int64_t At;     // position, or the new size
  int64_t Count;  // bytes written
};

struct TEditCase {
  const char* Name;
  std::vector<TEdit> Edits;
};

void Apply(rtl::TStream& s, const TEdit& e, uint8_t seed) {
  if (e.Kind == TEdit::SetSize) {
    s.SetSize(e.At);
    return;
  }
  const Bytes data = Pattern(size_t(e.Count), seed);
  s.SetPosition(e.At);
  s.WriteBuffer(data.data(), e.Count);
}

const std::vector<TEditCase> kCases = {
    {"overwrite_head_and_tail", {{TEdit::Write, 0, 100}, {TEdit::Write, 4000 - 128, 128}}},
    {"sequential_small_writes", {{TEdit::Write, 10, 5}, {TEdit::Write, 15, 5}, {TEdit::Write, 20, 300}, {TEdit::Write, 12, 3}}},
    {"append_past_end", {{TEdit::Write, 4000, 500}}},
    {"write_after_gap", {{TEdit::Write, 4200, 10}}},
    {"straddles_end", {{TEdit::Write, 3900, 300}}},
    {"cut_then_append", {{TEdit::SetSize, 3000, 0}, {TEdit::Write, 3000, 2000}}},
    {"cut_then_grow_then_write", {{TEdit::SetSize, 1000, 0}, {TEdit::SetSize, 3500, 0}, {TEdit::Write, 2000, 10}}},
    {"shrink", {{TEdit::Write, 100, 10}, {TEdit::SetSize, 3600, 0}}},
    {"merge_many", {{TEdit::Write, 100, 10}, {TEdit::Write, 200, 10}, {TEdit::Write, 95, 200}, {TEdit::Write, 300, 1}}},
    {"everything_rewritten", {{TEdit::SetSize, 0, 0}, {TEdit::Write, 0, 4100}}},
};

// Writes `bytes` into the file `path` and into `model`, the memory copy the view's result is
// compared with.
void WriteWithModel(const std::string& path, const Bytes& bytes, rtl::TMemoryStream& model) {
  WriteFile(path, bytes);
  model.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

class OverlayStream : public testing::TestWithParam<TEditCase> {};

TEST_P(OverlayStream, ShowsAndAppliesTheEdits) {
  TempDir dir;
  const std::string path = dir.File("f.bin");
  const Bytes original = Pattern(4000, 3);
  rtl::TMemoryStream model;
  WriteWithModel(path, original, model);
  {
    rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    rtl::TOverlayStream view(file, 1 << 20, 1 << 20);
    uint8_t seed = 50;
    for (const TEdit& e : GetParam().Edits) {
      Apply(view, e, seed);
      Apply(model, e, seed++);
      EXPECT_EQ(view.Size(), model.Size());
    }
    EXPECT_EQ(StreamBytes(view), StreamBytes(model));
    // Reading at odd places gives the same as the model.
    for (int64_t at : {int64_t(0), int64_t(97), int64_t(3999), int64_t(4001)}) {
      uint8_t a[300] = {}, b[300] = {};
      view.SetPosition(at);
      model.SetPosition(at);
      ASSERT_EQ(view.Read(a, 300), model.Read(b, 300));
      EXPECT_EQ(0, std::memcmp(a, b, 300)) << at;
    }
    EXPECT_EQ(ReadFile(path), original) << "the file is untouched until applied";
    view.ApplyInPlace();
  }
  EXPECT_EQ(ReadFile(path), StreamBytes(model));
}

// Each step of the in-place write failing leaves the file as it was.
TEST_P(OverlayStream, AFailedApplyLeavesTheFile) {
  const THookReset reset;
  for (const char* step : {"reserve", "append", "overwrite", "truncate"}) {
    TempDir dir;
    const std::string path = dir.File("f.bin");
    const Bytes original = Pattern(4000, 3);
    WriteFile(path, original);
    rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    rtl::TOverlayStream view(file, 1 << 20, 1 << 20);
    uint8_t seed = 50;
    for (const TEdit& e : GetParam().Edits) Apply(view, e, seed++);
    bool reached = false;
    rtl::TOverlayStream::FaultHook = [&](const char* s) {
      if (std::string(s) == step && !reached) {
        reached = true;
        throw rtl::EWriteError(u"injected");
      }
    };
    bool failed = false;
    try {
      view.ApplyInPlace();
    } catch (const rtl::EWriteError&) {
      failed = true;
    }
    rtl::TOverlayStream::FaultHook = nullptr;
    EXPECT_EQ(failed, reached) << step;
    if (reached) {
      EXPECT_EQ(ReadFile(path), original) << step;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlayStream, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Bytes published after a sync: what the file holds before each step of the in-place write (the
// appended stretch first carries the provisional bytes, takes the final ones next, and only then is
// anything inside the old length overwritten), and a failure at each step leaves the file as it was.
TEST(OverlayPublish, TheAppendedStretchIsWholeBeforeItIsPublishedAndTheOldBytesChangeLast) {
  const THookReset reset;
  const Bytes original = Pattern(4000, 3), tail = Pattern(100, 90), head = Pattern(4, 20);
  const Bytes provisional = {'f', 'r', 'e', 'e'};
  auto edit = [&](rtl::TOverlayStream& view) {
    view.SetPosition(4000);
    view.WriteBuffer(tail.data(), 100);
    view.SetPosition(40);
    view.WriteBuffer(head.data(), 4);
    ASSERT_TRUE(view.PublishAfterSync(4004, provisional));
  };
  Bytes appended = original, published = original, final = original;
  appended.insert(appended.end(), tail.begin(), tail.end());
  std::copy(provisional.begin(), provisional.end(), appended.begin() + 4004);
  published.insert(published.end(), tail.begin(), tail.end());
  final = published;
  std::copy(head.begin(), head.end(), final.begin() + 40);

  TempDir dir;
  const std::string path = dir.File("f.bin");
  WriteFile(path, original);
  std::vector<std::pair<std::string, Bytes>> seen;
  {
    rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    rtl::TOverlayStream view(file, 1 << 20, 1 << 20);
    edit(view);
    rtl::TOverlayStream::FaultHook = [&](const char* s) { seen.emplace_back(s, ReadFile(path)); };
    view.ApplyInPlace();
    rtl::TOverlayStream::FaultHook = nullptr;
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].first, "reserve");
  EXPECT_EQ(seen[1].first, "append");
  EXPECT_EQ(seen[1].second, original);
  EXPECT_EQ(seen[2].first, "publish");
  EXPECT_EQ(seen[2].second, appended);
  EXPECT_EQ(seen[3].first, "overwrite");
  EXPECT_EQ(seen[3].second, published);
  EXPECT_EQ(ReadFile(path), final);

  for (const char* step : {"append", "publish", "overwrite"}) {
    WriteFile(path, original);
    rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    rtl::TOverlayStream view(file, 1 << 20, 1 << 20);
    edit(view);
    rtl::TOverlayStream::FaultHook = [&](const char* s) {
      if (std::string(s) == step) throw rtl::EWriteError(u"injected");
    };
    EXPECT_THROW(view.ApplyInPlace(), rtl::EWriteError) << step;
    rtl::TOverlayStream::FaultHook = nullptr;
    EXPECT_EQ(ReadFile(path), original) << step;
  }
}

// Only a stretch past the old end can be published after a sync.
TEST(OverlayPublish, IsRefusedInsideTheOldLength) {
  TempDir dir;
  const std::string path = dir.File("f.bin");
  WriteFile(path, Pattern(4000, 3));
  rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
  rtl::TOverlayStream view(file, 1 << 20, 1 << 20);
  const Bytes b = {'f', 'r', 'e', 'e'};
  view.SetPosition(4000);
  view.WriteBuffer(b.data(), 4);
  EXPECT_FALSE(view.PublishAfterSync(3998, b));
  EXPECT_FALSE(view.PublishAfterSync(4002, b));
  EXPECT_TRUE(view.PublishAfterSync(4000, b));
}

// A move of the content behind a point (a tag at the start outgrowing its room, or removed) shows as
// the same insertion or deletion made in memory, with writes before and after it, and copies out
// whole; nothing of the moved content is held, and written bytes that a deletion drops go with it.
struct TShiftCase {
  const char* Name;
  std::vector<TEdit> Before;  // edits before the move
  int64_t At, By;
  std::vector<TEdit> After;
};

const std::vector<TShiftCase> kShiftCases = {
    {"tag_grows_at_start", {}, 100, 900, {{TEdit::Write, 0, 1000}}},
    {"tail_written_first", {{TEdit::Write, 3800, 400}}, 100, 500, {{TEdit::Write, 0, 600}}},
    {"block_reaching_over_the_point", {{TEdit::Write, 50, 100}}, 100, 64, {{TEdit::Write, 0, 164}}},
    {"tail_cut_and_written_after", {}, 10, 20, {{TEdit::SetSize, 3900, 0}, {TEdit::Write, 3900, 300}, {TEdit::Write, 0, 30}}},
    {"tag_removed_at_start", {}, 100, -100, {}},
    {"tag_removed_after_the_tail_was_cut", {{TEdit::SetSize, 3800, 0}}, 200, -200, {{TEdit::Write, 0, 10}}},
    {"written_blocks_over_the_dropped_stretch", {{TEdit::Write, 50, 200}, {TEdit::Write, 3000, 20}}, 100, -60, {}},
    {"removed_then_tail_cut_and_written", {}, 300, -300, {{TEdit::SetSize, 3000, 0}, {TEdit::Write, 2990, 20}}},
    {"removed_in_the_middle_then_written_across", {}, 2000, -500, {{TEdit::Write, 1400, 200}}},
};

class OverlayShift : public testing::TestWithParam<TShiftCase> {};

TEST_P(OverlayShift, ShowsTheMovedContentAndCopiesItOnce) {
  TempDir dir;
  const std::string path = dir.File("f.bin");
  const Bytes original = Pattern(4000, 3);
  rtl::TMemoryStream model;
  WriteWithModel(path, original, model);
  rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
  rtl::TOverlayStream view(file, 1 << 20, 1 << 20);
  const TShiftCase& c = GetParam();
  uint8_t seed = 50;
  for (const TEdit& e : c.Before) {
    Apply(view, e, seed);
    Apply(model, e, seed++);
  }
  const int64_t held = view.HeldBytes();
  view.Shift(c.At, c.By);
  Bytes moved = StreamBytes(model);
  if (c.By > 0) {
    EXPECT_EQ(view.HeldBytes(), held) << "the moved content is not held";
    moved.insert(moved.begin() + ptrdiff_t(c.At), size_t(c.By), 0);
  } else {
    int64_t dropped = 0;  // written bytes in the stretch removed
    for (const TEdit& e : c.Before)
      if (e.Kind == TEdit::Write)
        dropped += std::max<int64_t>(0, std::min(e.At + e.Count, c.At) - std::max(e.At, c.At + c.By));
    EXPECT_EQ(view.HeldBytes(), held - dropped) << "the moved content is not held";
    moved.erase(moved.begin() + ptrdiff_t(c.At + c.By), moved.begin() + ptrdiff_t(c.At));
  }
  model.SetSize(0);
  model.SetPosition(0);
  model.WriteBuffer(moved.data(), int64_t(moved.size()));
  for (const TEdit& e : c.After) {
    Apply(view, e, seed);
    Apply(model, e, seed++);
  }
  EXPECT_TRUE(view.Shifted());
  EXPECT_FALSE(view.MatchesFile());
  EXPECT_EQ(StreamBytes(view), StreamBytes(model));
  rtl::TMemoryStream out;
  view.CopyTo(out);
  EXPECT_EQ(StreamBytes(out), StreamBytes(model));
  EXPECT_THROW(view.Shift(0, 10), rtl::EWriteError) << "a second move is left to the caller's other way";
  EXPECT_EQ(ReadFile(path), original);
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlayShift, testing::ValuesIn(kShiftCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Past its limits the overlay stops the writer and says so.
TEST(OverlayStreamLimits, HoldingOrReadingTooMuchOverflows) {
  TempDir dir;
  const std::string path = dir.File("f.bin");
  WriteFile(path, Pattern(10000, 1));
  rtl::TFileStream file(U(path), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
  {
    rtl::TOverlayStream view(file, 1000, 1 << 20);
    const Bytes data = Pattern(600, 9);
    view.WriteBuffer(data.data(), 600);
    EXPECT_FALSE(view.Overflowed());
    EXPECT_THROW(view.WriteBuffer(data.data(), 600), rtl::EWriteError);
    EXPECT_TRUE(view.Overflowed());
  }
  {
    rtl::TOverlayStream view(file, 1 << 20, 5000);
    Bytes buffer(4000);
    view.ReadBuffer(buffer.data(), 4000);
    EXPECT_THROW(view.ReadBuffer(buffer.data(), 4000), rtl::EReadError);
    EXPECT_TRUE(view.Overflowed());
  }
  EXPECT_EQ(ReadFile(path), Pattern(10000, 1));
}

}  // namespace
