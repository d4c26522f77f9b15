/*
 * Keeps named blocks of bytes in one table for the whole program, guarded by a mutex. Registering,
 * removing and finding each take the lock and first make sure the four drawn markers are present,
 * then work on the upper-cased name and type. FindResource hands out a copy, so a TResourceStream
 * keeps its contents when the entry is later replaced or removed.
 */
#include "platform/fmx/FMX.Resources.hpp"

#include <map>
#include <mutex>

namespace fmx {

namespace {

// The chevron marker: a grey arrow (128, 128, 128) pointing down or up on a transparent ground;
// the hot variant has a soft light halo around the same arrow.
rtl::Bytes DrawMarker(bool up, bool hot) {
  TBitmap b(23, 14);
  TCanvas& c = b.Canvas();
  if (c.BeginScene()) {
    cairo_t* cr = c.Context();
    const double y0 = up ? 10.5 : 3.5, y1 = up ? 3.5 : 10.5;
    // cairo_stroke clears the path, so the halo and the arrow must each build it anew.
    auto chevron = [&] {
      cairo_new_path(cr);
      cairo_move_to(cr, 4.5, y0);
      cairo_line_to(cr, 11.5, y1);
      cairo_line_to(cr, 18.5, y0);
    };
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // The halo goes first: 6 wide under a stroke 2 wide, it leaves 2 pixels of light on either
    // side.
    if (hot) {
      chevron();
      cairo_set_source_rgba(cr, 1, 1, 1, 0.55);
      cairo_set_line_width(cr, 6);
      cairo_stroke(cr);
    }
    chevron();
    cairo_set_source_rgba(cr, 128 / 255.0, 128 / 255.0, 128 / 255.0, 1);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    c.EndScene();
  }
  rtl::TMemoryStream m;
  b.SaveToStream(m);
  return m.ToBytes();
}

struct TResources {
  std::mutex Lock;
  std::map<std::pair<String, String>, rtl::Bytes> Items;
  bool BuiltIn = false;
};

TResources& Resources() {
  static TResources r;
  return r;
}

std::pair<String, String> Key(const String& name, const String& type) { return {rtl::UpperCase(name), rtl::UpperCase(type)}; }

// The caller must hold Lock. This runs before any change to the table; filled in later, the
// built-in pictures would overwrite a registered replacement or bring back a removed one.
void EnsureBuiltIn(TResources& r) {
  if (r.BuiltIn) return;
  r.BuiltIn = true;
  r.Items[Key(u"TOLVEXARROWDOWN", u"PNG")] = DrawMarker(false, false);
  r.Items[Key(u"TOLVEXARROWUP", u"PNG")] = DrawMarker(true, false);
  r.Items[Key(u"TOLVEXARROWDOWNHOT", u"PNG")] = DrawMarker(false, true);
  r.Items[Key(u"TOLVEXARROWUPHOT", u"PNG")] = DrawMarker(true, true);
}

}  // namespace

void RegisterResource(const String& name, const String& type, rtl::Bytes data) {
  auto& r = Resources();
  std::lock_guard<std::mutex> g(r.Lock);
  EnsureBuiltIn(r);
  r.Items[Key(name, type)] = std::move(data);
}

void UnregisterResource(const String& name, const String& type) {
  auto& r = Resources();
  std::lock_guard<std::mutex> g(r.Lock);
  EnsureBuiltIn(r);
  r.Items.erase(Key(name, type));
}

std::optional<rtl::Bytes> FindResource(const String& name, const String& type) {
  auto& r = Resources();
  std::lock_guard<std::mutex> g(r.Lock);
  EnsureBuiltIn(r);
  auto it = r.Items.find(Key(name, type));
  if (it == r.Items.end()) return std::nullopt;
  return it->second;
}

TResourceStream::TResourceStream(const String& name, const String& type) {
  auto data = FindResource(name, type);
  if (!data) throw EResNotFound(u"Resource " + name + u" not found");
  if (!data->empty()) WriteBuffer(data->data(), int64_t(data->size()));
  // Writing leaves the position at the end, so it goes back for the first read.
  SetPosition(0);
}

}  // namespace fmx
