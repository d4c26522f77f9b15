// The VCL list view's item model: items (rows or tiles) and their sub-items (single-line texts,
// multi-line texts, pictures and the selection holder), their animation descriptions and their
// Graphics32 bitmap layers.
//
// Ownership: an item owns its sub-items, its selection holder and its hot-track layer; every
// element owns its layer, its animation object, its font or string list, its picture bitmap and,
// with AutoFreeData, its Data. Freeing an item that belongs to a control makes the control forget
// it everywhere (selection, hot item, hint item, expanding item, edited item and text).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lvshared/TolvexKinds.hpp"
#include "lvshared/TolvexObjectList.hpp"
#include "lvshared/TolvexRowLayout.hpp"
#include "platform/gr32/GR32_Image.hpp"
#include "platform/rtl/Classes.hpp"
#include "platform/rtl/DateUtils.hpp"
#include "platform/rtl/Guid.hpp"
#include "platform/vcl/Vcl.Controls.hpp"

namespace vcl_tolvex {

using rtl::String;
using vcl::TObject;
// The animation kinds, alignments, animation descriptions and CreateItemAnimation.
using namespace lvshared::kinds;

class TTolvex;
class TTolvexItem;

enum TTolvexAnimState : uint8_t { asStarting, asActive, asFinished, asExpanding, asCollapsing, asDeleting, asDeleted, asReposition };

struct TTolvexItemDeleteAnimationData {
  int32_t StartXPos = 0, StartYPos = 0;
};

// A list that owns its entries (the FMX flavour's list, with its range check).
template <class T>
using TOwnedList = lvshared::TTolvexObjectList<T>;

class TTolvexItemCustom : public TObject {
public:
  TTolvexItemCustom();
  ~TTolvexItemCustom() override;
  TTolvexItemCustom(const TTolvexItemCustom&) = delete;
  TTolvexItemCustom& operator=(const TTolvexItemCustom&) = delete;

  TTolvexItemAnimation* Animation() const { return FAnimation.get(); }
  // Frees the animation held before and keeps the new one (null allowed).
  void SetAnimation(TTolvexItemAnimation* value);

  vcl::TPoint Position;  // offset inside the column, unscaled
  TTolvexAnimState AnimState = asStarting;
  rtl::TDateTime AnimStart = 0;
  gr32::TBitmapLayer* Layer = nullptr;  // owned
  int32_t ListingID = 0;
  TTolvexItemDeleteAnimationData DeleteAnimationData;
  TObject* Data = nullptr;
  int64_t User = 0;
  bool AutoFreeData = false;

  virtual void ClearGraphic();

private:
  lvshared::kinds::TTolvexAnimationSlot FAnimation;
};

class TTolvexItemData : public TTolvexItemCustom {
public:
  // A sub-item of a shown item is forgotten by the control (the edited text) when it goes.
  ~TTolvexItemData() override;
  int32_t ColumnIndex = 0;
  TTolvexItem* Parent = nullptr;
  rtl::TGUID ParentGUID{};
  int32_t Index = 0;
  int32_t PaddingX = 2, PaddingY = 2;

  virtual int GetX();
  virtual int GetY();
  // Remembers the current place as the start of a move; with SetRePosition starts it now. The
  // animation's duration becomes the control's delete animation duration.
  void StoreCurrentPosition(bool SetRePosition);
  void SetRePosition();

protected:
  // The control of the parent item (null before intake).
  TTolvex* Control() const;
};

class TTolvexItemText : public TTolvexItemData {
public:
  TTolvexItemText();
  String Text;
  vcl::TFont Font;
  TTolvexTextAlign Align = taColumnLeft;
  TTolvexTextTruncate Truncate = ttRight;
  bool AllowEdit = false;
  bool WordWrap = false;
  int32_t MaxLines = 3;
  bool AdjustItemHeightToFit = false;
  int GetX() override;
  int GetY() override;
  void Delete();
  void Update(bool Animate);
};

class TTolvexItemTextMultiLine : public TTolvexItemData {
public:
  TTolvexItemTextMultiLine();
  ~TTolvexItemTextMultiLine() override;
  rtl::TStringList Text;
  vcl::TFont Font;
  TTolvexTextAlign Align = taColumnLeft;
  TTolvexTextTruncate Truncate = ttRight;
  double RowIncrement = 18.0;
  TTolvexTextVisibleMode VisibleMode = vmFit;
  gr32::TBitmapLayer* ShowHideLayer = nullptr;  // owned: the expand or collapse marker
  bool AllowEdit = false;
  bool WordWrap = false;
  int32_t ActualLineCount = 0;
  void ClearGraphic() override;
  int GetX() override;
  int GetY() override;
  void Delete();
  void Update(bool Animate);
};

class TTolvexItemPicture : public TTolvexItemData {
public:
  TTolvexItemPicture();
  ~TTolvexItemPicture() override;
  gr32::TBitmap32* Bitmap = nullptr;  // owned
  TTolvexPictureAlign Align = paCenter;
  int32_t ImageListIndex = -1;
  int GetX() override;
  int GetY() override;
  void Delete();
  void Update(bool Animate);
};

// The holder of an item's selection: Chosen while the item is selected. Its layer is drawn while
// the item is in or near the view; ClearGraphic deselects.
class TTolvexItemSelection : public TTolvexItemData {
public:
  int GetX() override;
  void ClearGraphic() override;
  bool Chosen = false;
};

class TTolvexItem : public TTolvexItemCustom {
public:
  TTolvexItem();
  ~TTolvexItem() override;

  TOwnedList<TTolvexItemText> TextItems;
  TOwnedList<TTolvexItemTextMultiLine> TextMultiLineItems;
  TOwnedList<TTolvexItemPicture> PictureItems;
  int32_t Index = 0;
  // The control is told of a new state (it steps the items that are not at rest) and of a new
  // height (it sums the heights above the items again from this item on).
  void AnimStateChanged();
  void HeightChanged();
  // The item's own state (sub-items keep theirs in the inherited field).
  lvshared::TWatchedField<TTolvexAnimState, TTolvexItem, &TTolvexItem::AnimStateChanged> AnimState{this, asStarting};
  lvshared::TWatchedField<int32_t, TTolvexItem, &TTolvexItem::HeightChanged> Height{this, 0};
  int32_t HeightOriginal = 0, HeightExpanded = 0, HeightPrevious = 0;
  // Slots in the control's sets of selected items, of hot items and of items its frames step (-1:
  // outside).
  int32_t SelectedSlot = -1, HotSlot = -1, FrameSlot = -1;
  // The layers of the item's sub-items wait until the item comes near the view (they were given
  // back when it went far from it, or never drawn).
  bool LayersAway = false;
  // Ticket in the control's queue of items gone far from the view that still hold their layers
  // (-1: outside).
  int64_t AwayTicket = -1;
  // Ticket in the control's queue of items deleting far from the view without layers (-1: outside).
  int64_t FadeTicket = -1;
  int32_t ExpandedIndex = -1;
  TTolvexItemSelection* Selection;  // owned
  gr32::TBitmapLayer* HotTrackLayer = nullptr;  // owned
  TObject* Parent = nullptr;  // the control, set on intake
  rtl::TGUID GUID;

  bool Selected() const { return Selection->Chosen; }
  void SetSelected(bool value);
  bool Hot() const { return HotTrackLayer != nullptr; }

  TTolvexItemText* AddText(const String& Text);
  TTolvexItemTextMultiLine* AddTextMultiLine(const String& Text);
  // Takes ownership of Bitmap.
  TTolvexItemPicture* AddPicture(gr32::TBitmap32* Bitmap);
  // Copies the VCL bitmap; the caller keeps it.
  TTolvexItemPicture* AddPicture(vcl::TBitmap& Bitmap);
  TTolvexItemPicture* AddPicture(int32_t ImageListIndex);
  void DeleteTextItem(int Index);
  void DeleteTextMultiLineItem(int Index);
  void DeletePictureItem(int Index);
  void ReIndexTextItems();
  void ReIndexTextMultiLineItems();
  void ReIndexPictureItems();
  void ClearTextItems();
  void ClearTextMultiLineItems();
  void ClearPictureItems();
  void Clear();
  void ClearTextItemsGraphics();
  void ClearTextMultiLineItemsGraphics();
  void ClearPictureItemGraphics();
  void ClearGraphics();
  void Delete();
  void ReDraw(bool Animate);
  void MakeVisible();
  void RemoveHot();
  int GetMultiColumnIndex() const;
  int GetX() const;
  int GetY() const;
  void UpdateItemsColumn(int ColumnIndex, bool PicturesToo);
  // True when the item has no text, multi-line text or picture.
  bool HasNoSubItems() const { return TextItems.Count() == 0 && TextMultiLineItems.Count() == 0 && PictureItems.Count() == 0; }

  void SetupAnimation(bool Start);
  void SetupDeleteAnimation();
  void ReSetAnimationState();
  void StoreCurrentPositionOfItems(bool SetRePosition);
  void SetRePosition();

  TTolvex* Control() const;
};

}  // namespace vcl_tolvex
