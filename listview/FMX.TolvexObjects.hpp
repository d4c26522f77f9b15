// The list view's item model: rows (TTolvexItem) and their sub-items (single-line texts, multi-line
// texts, pictures and the selection holder), their animation descriptions, the font with a colour
// and the per-column container rectangles of a row.
//
// Ownership: a row owns its sub-items, its selection holder, its container (and through it the
// column containers) and its hot-track layer; every element owns its layer, its animation object,
// its font or string list, its picture data and, with AutoFreeData, its Data. Freeing a row or a
// sub-item that belongs to a list view makes the list view forget it (hot row, hint row, selection,
// edited row and text).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lvshared/TolvexKinds.hpp"
#include "lvshared/TolvexObjectList.hpp"
#include "lvshared/TolvexRowLayout.hpp"
#include "platform/fmx/FMX.Graphics.hpp"
#include "platform/fmx/FMX.StdCtrls.hpp"
#include "platform/rtl/Classes.hpp"
#include "platform/rtl/DateUtils.hpp"
#include "platform/rtl/Guid.hpp"

namespace listview {

using rtl::String;
using rtl::TObject;
// The animation kinds, alignments, animation descriptions and CreateItemAnimation.
using namespace lvshared::kinds;

class TTolvex;
class TTolvexItem;

enum TTolvexAnimState : uint8_t {
  asStarting,
  asActive,
  asFinished,
  asExpanding,
  asCollapsing,
  asDeleting,
  asDeleted,
  asReposition,
  asAppearing
};

struct TTolvexItemDeleteAnimationData {
  float StartXPos = 0, StartYPos = 0;
};
struct TTolvexItemContainerAnimationData {
  float OffsetX = 0, OffsetY = 0;
};

// A layer: an image control on the list view's display panel, owned by its element.
using TTolvexLayer = std::unique_ptr<fmx::TImage>;

class TTolvexFont : public fmx::TFont {
public:
  using fmx::TFont::TFont;
  fmx::TAlphaColor Color = 0xFF000000;
  // Family, size and style; the colour too from another TTolvexFont.
  void Assign(const fmx::TFont& source) override;
};

// A list of objects that it owns, with the platform list's range check (EListError).
using lvshared::TTolvexObjectList;

// Base of rows and sub-items.
class TTolvexItemCustom {
public:
  TTolvexItemCustom();
  virtual ~TTolvexItemCustom();
  TTolvexItemCustom(const TTolvexItemCustom&) = delete;
  TTolvexItemCustom& operator=(const TTolvexItemCustom&) = delete;

  TTolvexItemAnimation* Animation() const { return FAnimation.get(); }
  // Frees the object held before and owns the new one (null is allowed).
  void SetAnimation(TTolvexItemAnimation* value);

  // Frees the layer.
  virtual void ClearGraphic();

  fmx::TPointF Position;
  TTolvexAnimState AnimState = asStarting;
  rtl::TDateTime AnimStart = 0;
  TTolvexLayer Layer;
  int32_t ListingID = 0;
  TTolvexItemDeleteAnimationData DeleteAnimationData;
  TObject* Data = nullptr;
  int64_t User = 0;
  bool AutoFreeData = false;

protected:
  lvshared::kinds::TTolvexAnimationSlot FAnimation;
};

// Base of the sub-items.
class TTolvexItemData : public TTolvexItemCustom {
public:
  TTolvexItemData();
  ~TTolvexItemData() override;

  // Position of the layer on the display panel.
  virtual float GetX();
  virtual float GetY();
  void StoreCurrentPosition(bool SetRePosition);
  void SetRePosition();
  // The list view of the parent row, or null.
  TTolvex* ListView() const;

  int32_t ColumnIndex = 0;
  TTolvexItem* Parent = nullptr;
  rtl::TGUID ParentGUID;
  int32_t Index = 0;
  int32_t PaddingX = 2, PaddingY = 2;

  // The row whose list holds this sub-item (set when it joins a row's list; Parent may name a row
  // that no longer exists while the sub-item travels through the queue).
  TTolvexItem* Row() const { return FRow; }
  void SetRow(TTolvexItem* row) { FRow = row; }

protected:
  TTolvexItem* FRow = nullptr;
  // Base X of an element in its column (before alignment), with the given padding sign.
  float BaseX(float padding);
  float TextX(TTolvexTextAlign align);
};

class TTolvexItemText : public TTolvexItemData {
public:
  TTolvexItemText();
  ~TTolvexItemText() override;
  float GetX() override;
  float GetY() override;
  void Delete();
  void Update(bool Animate);

  String Text;
  TTolvexFont Font{u"Tahoma"};
  TTolvexTextAlign Align = taColumnLeft;
  TTolvexTextTruncate Truncate = ttRight;
  bool AllowEdit = false;
  bool WordWrap = false;
  int32_t MaxLines = 3;
  bool AdjustItemHeightToFit = false;
};

class TTolvexItemTextMultiLine : public TTolvexItemData {
public:
  TTolvexItemTextMultiLine();
  ~TTolvexItemTextMultiLine() override;
  float GetX() override;
  float GetY() override;
  // Frees the marker layer too.
  void ClearGraphic() override;
  void Delete();
  void Update(bool Animate);

  rtl::TStringList Text;
  TTolvexFont Font{u"Tahoma", 14};
  TTolvexTextAlign Align = taColumnLeft;
  TTolvexTextTruncate Truncate = ttRight;
  float RowIncrement = 18;
  TTolvexTextVisibleMode VisibleMode = vmFit;
  TTolvexLayer ShowHideLayer;
  bool AllowEdit = false;
  bool WordWrap = false;
  int32_t ActualLineCount = 0;
};

class TTolvexItemPicture : public TTolvexItemData {
public:
  TTolvexItemPicture();
  ~TTolvexItemPicture() override;
  float GetX() override;
  float GetY() override;
  void Delete();
  void Update(bool Animate);

  std::unique_ptr<fmx::TBitmap> Bitmap;
  std::unique_ptr<rtl::TStream> BitmapStream;  // an encoded picture (PNG), decoded when drawn
  std::unique_ptr<fmx::TBitmap> BitmapSurface;
  TTolvexPictureAlign Align = paCenter;
  int32_t ImageListIndex = -1;
  // Makes the encoded picture (PNG) again, or gives null. Set by an owner that can make it again
  // (a thumbnail from its file): the picture of a row far from the view then keeps no pixels and
  // is made again when the row comes near.
  std::function<std::unique_ptr<rtl::TStream>()> Reload;
  // The request for pixels made again that is still awaited (0: none). A picture that carries
  // made-again pixels to a row names the request in ReloadedFor; only the awaited one is taken.
  uint64_t ReloadTicket = 0;
  uint64_t ReloadedFor = 0;
  // Drops the pixels (Bitmap, BitmapStream, BitmapSurface) of a picture that Reload can make again,
  // and forgets a request for them still awaited.
  void ReleasePixels();
};

// The selection of a row: Chosen while the row is selected. Its layer is drawn while the row is in
// or near the view; ClearGraphic deselects.
class TTolvexItemSelection : public TTolvexItemData {
public:
  TTolvexItemSelection();
  float GetX() override;
  void ClearGraphic() override;
  bool Chosen = false;
};

// One per-column container of a row.
class TTolvexContainerRectangle : public fmx::TRectangle {
public:
  explicit TTolvexContainerRectangle(fmx::TFmxObject* AOwner);
  void SetRePosition();
  std::unique_ptr<TTolvexItemAnimation> Animation;
  TTolvexAnimState AnimState = asAppearing;
  rtl::TDateTime AnimStart = 0;
  float FromX = 0, FromY = 0;
  TTolvexItem* Item = nullptr;  // the row
};
using TTolvexContainerRectangles = std::vector<TTolvexContainerRectangle*>;

// A row.
class TTolvexItem : public TTolvexItemCustom {
public:
  TTolvexItem();
  ~TTolvexItem() override;

  TTolvexItemText* AddText(const String& Text);
  TTolvexItemTextMultiLine* AddTextMultiLine(const String& Text);
  // The picture owns the bitmap.
  TTolvexItemPicture* AddPicture(fmx::TBitmap* Bitmap);
  TTolvexItemPicture* AddPicture(int32_t ImageListIndex);

  void SetupAnimation(bool Start);
  void SetupDeleteAnimation();
  void ReSetAnimationState();
  void Clear();
  void ClearTextItems();
  void ClearTextMultiLineItems();
  void ClearPictureItems();
  void ClearGraphics();
  void ClearTextItemsGraphics();
  void ClearTextMultiLineItemsGraphics();
  void ClearPictureItemGraphics();
  void DeleteTextItem(int32_t Index);
  void DeleteTextMultiLineItem(int32_t Index);
  void DeletePictureItem(int32_t Index);
  void ReIndexTextItems();
  void ReIndexTextMultiLineItems();
  void ReIndexPictureItems();
  int32_t GetMultiColumnIndex() const;
  void Delete();
  void MakeVisible();
  void ReDraw(bool Animate);
  void RemoveHot();
  void StoreCurrentPositionOfItems(bool SetRePosition);
  void SetRePosition();
  void UpdateItemsColumn(int32_t ColumnIndex, bool PicturesToo);
  void CreateContainers(int32_t Count, fmx::TFmxObject* ParentObject);
  float GetX() const;
  float GetY() const;

  bool Selected() const { return Selection && Selection->Chosen; }
  void SetSelected(bool Value);
  bool Hot() const { return HotTrackLayer != nullptr; }
  // The list view that took the row in, or null.
  TTolvex* ListView() const;

  TTolvexObjectList<TTolvexItemText> TextItems;
  TTolvexObjectList<TTolvexItemTextMultiLine> TextMultiLineItems;
  TTolvexObjectList<TTolvexItemPicture> PictureItems;
  int32_t Index = 0;
  // The list view is told of a new state (it steps the rows that are not at rest) and of a new
  // height (it sums the heights above the rows again from this row on).
  void AnimStateChanged();
  void HeightChanged();
  // A row's own state (hides the inherited one for rows).
  lvshared::TWatchedField<TTolvexAnimState, TTolvexItem, &TTolvexItem::AnimStateChanged> AnimState{this, asStarting};
  lvshared::TWatchedField<int32_t, TTolvexItem, &TTolvexItem::HeightChanged> Height{this, 0};
  // Slots in the list view's sets of selected rows, of hot rows and of rows its frames step (-1:
  // outside).
  int32_t SelectedSlot = -1, HotSlot = -1, FrameSlot = -1;
  // The layers of the row's sub-items wait until the row comes near the view (they were given back
  // when it went far from it, or never drawn).
  bool LayersAway = false;
  // Ticket in the list view's queue of rows gone far from the view that still hold their layers
  // (-1: outside).
  int64_t AwayTicket = -1;
  // Ticket in the list view's queue of rows deleting far from the view without layers (-1: outside).
  int64_t FadeTicket = -1;
  int32_t HeightOriginal = 0;
  int32_t HeightExpanded = 0;
  int32_t HeightPrevious = 0;
  int32_t ExpandedIndex = -1;
  std::unique_ptr<TTolvexItemSelection> Selection;
  TTolvexLayer HotTrackLayer;
  TTolvex* Parent = nullptr;  // the list view (set at intake)
  rtl::TGUID GUID;
  std::unique_ptr<fmx::TRectangle> Container;
  lvshared::kinds::TTolvexAnimationSlot ContainerAnimation;
  TTolvexAnimState ContainerAnimState = asAppearing;
  rtl::TDateTime ContainerAnimStart = 0;
  TTolvexItemContainerAnimationData ContainerAnimationData{250, 0};
  TTolvexContainerRectangles Containers;
  bool CreateColumnContainers = false;
};

}  // namespace listview
