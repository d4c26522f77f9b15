// The EXIF unit. So far: the JPEG container that keeps an EXIF thumbnail as its encoded bytes.
#pragma once

#include <functional>
#include <memory>

#include "pictures/Wrx.Exif.BaseUtils.hpp"

namespace pictures {

// A JPEG picture kept as its encoded bytes only: no pixels are decoded; the size is read from the
// frame header on first request.
class TJPEGImage : public virtual IStreamPersist {
public:
  using TNotifyEvent = std::function<void(TJPEGImage& sender)>;

  TJPEGImage() = default;
  virtual ~TJPEGImage() = default;

  bool Empty() { return FData.Size() == 0; }
  int32_t Width();
  int32_t Height();
  rtl::TMemoryStream& Data() { return FData; }

  // Takes the JPEG that starts at the stream's position, up to its end-of-image marker (or the rest
  // of the stream when there is none).
  void LoadFromStream(rtl::TStream& stream) override;
  // An empty image writes FF D8 FF D9.
  void SaveToStream(rtl::TStream& stream) override;
  // nullptr empties the image; any other source replaces the bytes with what it saves.
  virtual void Assign(IStreamPersist* source);
  // The destination loads itself from this image's saved bytes.
  virtual void AssignTo(IStreamPersist& dest);

  TNotifyEvent OnChange;

protected:
  virtual void Changed();

private:
  void ReadSize();
  rtl::TMemoryStream FData;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
};

}  // namespace pictures
