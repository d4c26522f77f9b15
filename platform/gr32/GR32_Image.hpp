// TImage32: a control that shows a backdrop bitmap and, above it, a collection of bitmap layers,
// each stretched over its float location rectangle, in collection order (the last on top).
#pragma once

#include <memory>
#include <vector>

#include "platform/gr32/GR32.hpp"
#include "platform/vcl/Vcl.Controls.hpp"

namespace gr32 {

class TLayerCollection;

class TCustomLayer {
public:
  explicit TCustomLayer(TLayerCollection& owner);
  virtual ~TCustomLayer();
  TCustomLayer(const TCustomLayer&) = delete;
  TCustomLayer& operator=(const TCustomLayer&) = delete;

  TLayerCollection& LayerCollection() const { return FOwner; }
  // Position in the collection (z-order; 0 is at the bottom).
  int Index() const;
  void SetIndex(int value);
  void BringToFront();
  void SendToBack();
  bool Visible() const { return FVisible; }
  void SetVisible(bool value);
  // Layers of this system never take mouse input; the option is kept for the interface.
  bool MouseEvents = false;
  void Changed();
  virtual void Paint(TBitmap32& buffer) = 0;

private:
  TLayerCollection& FOwner;
  bool FVisible = true;
};

class TPositionedLayer : public TCustomLayer {
public:
  using TCustomLayer::TCustomLayer;
  TFloatRect Location() const { return FLocation; }
  void SetLocation(const TFloatRect& value);
  bool Scaled = false;

private:
  TFloatRect FLocation;
};

// A layer that shows its own bitmap, stretched over its location by the bitmap's draw mode,
// master alpha and resampler.
class TBitmapLayer : public TPositionedLayer {
public:
  explicit TBitmapLayer(TLayerCollection& owner);
  ~TBitmapLayer() override;
  TBitmap32& Bitmap() { return *FBitmap; }
  const TBitmap32& Bitmap() const { return *FBitmap; }
  bool Cropped = false;
  void Paint(TBitmap32& buffer) override;

private:
  std::unique_ptr<TBitmap32> FBitmap;
};

// The layers of an image. It frees the layers still in it when it is destroyed; a layer freed
// by its owner leaves it.
class TLayerCollection {
public:
  TLayerCollection() = default;
  ~TLayerCollection();
  TLayerCollection(const TLayerCollection&) = delete;
  TLayerCollection& operator=(const TLayerCollection&) = delete;
  int Count() const { return int(FItems.size()); }
  TCustomLayer* Items(int i) const { return FItems[size_t(i)]; }
  // Adds a new bitmap layer on top (the collection owns it until someone deletes it).
  TBitmapLayer* AddBitmapLayer() { return new TBitmapLayer(*this); }
  void Clear();
  bool MouseEvents = true;
  std::function<void()> OnChange;

private:
  friend class TCustomLayer;
  void Changed() {
    if (OnChange) OnChange();
  }
  std::vector<TCustomLayer*> FItems;
};

enum class TScaleMode { smNormal, smStretch, smScale, smResize, smOptimal, smOptimalScaled };

class TImage32 : public vcl::TControl {
public:
  explicit TImage32(vcl::TComponent* AOwner);
  ~TImage32() override;

  // The backdrop (drawn at the top-left corner at scale 1).
  TBitmap32& Bitmap() { return FBitmap; }
  TLayerCollection& Layers() { return FLayers; }
  TScaleMode ScaleMode = TScaleMode::smNormal;
  double Scale = 1.0;

  // Updates between BeginUpdate and EndUpdate (nested) repaint once, at the end.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  bool Updating() const { return FUpdateCount > 0; }
  void Changed();
  int ChangeCount() const { return FChanges; }

  // Composes the picture: the control's colour, the backdrop, then every visible layer.
  void PaintTo(TBitmap32& buffer);
  void Paint(cairo_t* cr) override;

private:
  TBitmap32 FBitmap;
  TLayerCollection FLayers;
  // The composed picture and the surface it is shown through, kept from one paint to the next.
  TBitmap32 FBuffer;
  cairo_surface_t* FSurface = nullptr;
  int FUpdateCount = 0;
  int FChanges = 0;
};

}  // namespace gr32
