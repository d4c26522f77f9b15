/*
 * Keeps a stack of layers for an image control and composes them over a backdrop into one picture.
 * Layers join the collection's list when constructed and leave it when destroyed. Changes travel
 * through the collection's OnChange to the control, which invalidates itself unless an update is
 * open. Painting then composes into a kept buffer and shows it through a kept cairo surface.
 */
#include "platform/gr32/GR32_Image.hpp"

#include <algorithm>
#include <cmath>

namespace gr32 {

TCustomLayer::TCustomLayer(TLayerCollection& owner) : FOwner(owner) {
  FOwner.FItems.push_back(this);
  // A handler runs here before the derived part of the layer exists, so it must not call the
  // layer's virtual Paint.
  FOwner.Changed();
}

TCustomLayer::~TCustomLayer() {
  auto& v = FOwner.FItems;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  FOwner.Changed();
}

int TCustomLayer::Index() const {
  const auto& v = FOwner.FItems;
  return int(std::find(v.begin(), v.end(), this) - v.begin());
}

void TCustomLayer::SetIndex(int value) {
  auto& v = FOwner.FItems;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  // The layer is already out of the list, so the limit is one less than Count: with three layers
  // BringToFront passes 3, which becomes 2, the end.
  value = std::clamp(value, 0, int(v.size()));
  v.insert(v.begin() + value, this);
  FOwner.Changed();
}

void TCustomLayer::BringToFront() { SetIndex(FOwner.Count()); }
void TCustomLayer::SendToBack() { SetIndex(0); }

void TCustomLayer::SetVisible(bool value) {
  if (value == FVisible) return;
  FVisible = value;
  Changed();
}

void TCustomLayer::Changed() { FOwner.Changed(); }

void TPositionedLayer::SetLocation(const TFloatRect& value) {
  if (value == FLocation) return;
  FLocation = value;
  Changed();
}

TBitmapLayer::TBitmapLayer(TLayerCollection& owner) : TPositionedLayer(owner), FBitmap(std::make_unique<TBitmap32>()) {}
TBitmapLayer::~TBitmapLayer() = default;

void TBitmapLayer::Paint(TBitmap32& buffer) {
  const TFloatRect r = Location();
  const vcl::TRect d{int(std::lround(r.Left)), int(std::lround(r.Top)), int(std::lround(r.Right)), int(std::lround(r.Bottom))};
  FBitmap->DrawTo(buffer, d);
}

TLayerCollection::~TLayerCollection() { Clear(); }

// Each deleted layer takes itself out of FItems in its destructor, which is what ends the loop.
void TLayerCollection::Clear() {
  while (!FItems.empty()) delete FItems.back();
}

TImage32::TImage32(vcl::TComponent* AOwner) : vcl::TControl(AOwner) {
  ParentColor = false;
  FLayers.OnChange = [this] { Changed(); };
}

TImage32::~TImage32() {
  // FLayers is destroyed after this body and its remaining layers still report changes, which must
  // not reach a half-destroyed control.
  FLayers.OnChange = nullptr;
  if (FSurface) cairo_surface_destroy(FSurface);
}

void TImage32::EndUpdate() {
  // An unmatched call does nothing; the last nested one reports a change even if none was made.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TImage32::Changed() {
  if (FUpdateCount > 0) return;
  ++FChanges;
  Invalidate();
}

void TImage32::PaintTo(TBitmap32& buffer) {
  buffer.SetSize(Width(), Height());
  buffer.Clear(Color32(Color));
  if (!FBitmap.Empty()) {
    const TDrawMode mode = FBitmap.DrawMode;
    FBitmap.DrawTo(buffer, 0, 0);
    FBitmap.DrawMode = mode;
  }
  for (int i = 0; i < FLayers.Count(); ++i) {
    TCustomLayer* l = FLayers.Items(i);
    if (l->Visible()) l->Paint(buffer);
  }
}

void TImage32::Paint(cairo_t* cr) {
  PaintTo(FBuffer);
  const int w = std::max(FBuffer.Width(), 1), h = std::max(FBuffer.Height(), 1);
  if (FSurface && (cairo_image_surface_get_width(FSurface) != w || cairo_image_surface_get_height(FSurface) != h)) {
    cairo_surface_destroy(FSurface);
    FSurface = nullptr;
  }
  if (!FSurface) FSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // An empty picture shows as one transparent pixel, as a new surface would.
  if (FBuffer.Empty()) {
    const uint32_t clear = 0;
    vcl::CopyToSurface(&clear, 1, 1, FSurface);
  } else {
    vcl::CopyToSurface(FBuffer.Bits(), FBuffer.Width(), FBuffer.Height(), FSurface);
  }
  cairo_set_source_surface(cr, FSurface, 0, 0);
  cairo_paint(cr);
}

}  // namespace gr32
