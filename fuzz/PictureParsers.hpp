// Drives the picture-metadata parsers over untrusted bytes the way their callers do: shared by the
// fuzz targets and by the truncation and bit-flip sweep of the tests. Every damaged input must end in
// an rtl::Exception (or a quiet "nothing found"); anything else is a fault.
#pragma once

#include <cstdint>
#include <set>

#include "pictures/Wrx.Exif.BaseUtils.hpp"
#include "pictures/Wrx.Exif.TiffUtils.hpp"
#include "pictures/EXIFParsing.hpp"
#include "pictures/Wrx.Exif.hpp"

namespace picturefuzz {

using namespace pictures;

// Walks a parsed directory's tags and sub-directories (each directory once, nesting bounded).
inline void WalkDirectory(const IFoundTiffDirectoryPtr& dir, std::set<uint32_t>& visited, int depth) {
  auto tags = dir->GetEnumerator();
  while (tags->MoveNext()) {
    auto tag = tags->Current();
    (void)tag->IsExifBlock(true);
    (void)tag->IsIPTCBlock(true);
    (void)tag->IsXMPBlock(true);
  }
  if (dir->IsThumbnailDirectory()) {
    TJPEGImage thumb;
    if (dir->TryLoadThumbnail(thumb)) (void)thumb.Width();
  }
  if (depth >= 4) return;
  for (const auto& info : dir->TagInfo()) {
    if (!IsSubDirectoryPointer(info, dir.get()) || !info.IsWellFormed()) continue;
    if (!visited.insert(info.DataOffset).second) continue;
    IFoundTiffDirectoryPtr sub;
    if (dir->Parser()->ParseSubDirectory(dir, info, sub)) WalkDirectory(sub, visited, depth + 1);
  }
}

// Parses a TIFF, then rewrites it with a new XMP tag (laid out anew, and keeping its bytes as the
// savers do) and parses the result.
inline void ExerciseTiff(const uint8_t* data, size_t size) {
  TUserMemoryStream in(data, static_cast<int64_t>(size));
  try {
    auto parser = OpenTiffParser(&in);
    auto chain = parser->GetEnumerator();
    std::set<uint32_t> visited;
    for (int n = 0; n < 16 && chain.MoveNext(); ++n) WalkDirectory(chain.Current(), visited, 0);
  } catch (const rtl::Exception&) {
  }
  for (bool keepBytes : {false, true}) {
    try {
      in.SetPosition(0);
      rtl::TMemoryStream out;
      TBytesPersist xmp(rtl::Bytes{'<', '?', 'x', 'p', 'a', 'c', 'k', 'e', 't', ' '});
      TSimpleTiffRewriteCallbackImpl callback(&xmp, ttXMP);
      RewriteTiffStream(in, out, &callback, keepBytes);
      out.SetPosition(0);
      auto again = OpenTiffParser(&out);
      auto chain = again->GetEnumerator();
      std::set<uint32_t> visited;
      for (int n = 0; n < 16 && chain.MoveNext(); ++n) WalkDirectory(chain.Current(), visited, 0);
    } catch (const rtl::Exception&) {
    }
  }
}

// Walks every JPEG segment, the Photoshop blocks of APP13 and the TIFF of an EXIF APP1, measures
// the picture and rewrites its metadata; also reads the bytes as a PSD file.
inline void ExerciseJpeg(const uint8_t* data, size_t size) {
  TUserMemoryStream in(data, static_cast<int64_t>(size));
  try {
    TJPEGMarkers all;
    all.set();
    auto parser = JPEGHeader(&in, all);
    while (parser->MoveNext()) {
      auto seg = parser->Current();
      (void)seg->IsXMPBlock(true);
      (void)seg->IsIPTCBlock(true);
      auto blocks = seg->GetEnumerator();
      while (blocks->MoveNext()) (void)blocks->Current()->HasIPTCData();
      if (seg->IsExifBlock(true) && seg->Data().Size() > 6) {
        auto& d = seg->Data();
        ExerciseTiff(static_cast<const uint8_t*>(d.Memory()) + 6, static_cast<size_t>(d.Size() - 6));
      }
    }
  } catch (const rtl::Exception&) {
  }
  try {
    in.SetPosition(0);
    (void)GetJPEGDataSize(in, false);
    TJPEGImage image;
    image.LoadFromStream(in);
    (void)image.Width();
  } catch (const rtl::Exception&) {
  }
  try {
    in.SetPosition(0);
    rtl::TMemoryStream out;
    TBytesPersist none;
    UpdateJPEGMetadata(in, out, nullptr, &none);
  } catch (const rtl::Exception&) {
  }
  try {
    in.SetPosition(0);
    TPSDInfo info;
    auto blocks = ParsePSDHeader(&in, info);
    while (blocks->MoveNext()) (void)blocks->Current()->IsXMPBlock(true);
  } catch (const rtl::Exception&) {
  }
  in.SetPosition(0);
  TIPTCHeaderInfo header;
  for (int n = 0; n < 64 && TryReadIPTCHeader(in, header, false); ++n) in.Seek(header.DataSize, rtl::soCurrent);
}

// Loads the EXIF of a JPEG, PSD or TIFF (or a bare TIFF block), reads every value the summary shows,
// parses the maker note, writes the block and the whole picture anew and loads the block again.
inline void ExerciseExif(const uint8_t* data, size_t size) {
  TUserMemoryStream in(data, static_cast<int64_t>(size));
  for (int pass = 0; pass < 2; ++pass) {
    try {
      in.SetPosition(0);
      TExifData exif;
      if (pass == 0) {
        if (!exif.LoadFromGraphic(in)) continue;
      } else {
        exif.LoadFromStream(in);
      }
      rtl::String text;
      ExifSummaryText(exif, text);
      // An edit of Make first: a recognised maker note must be read before its recogniser's input changes.
      exif.SetCameraMake(u"Edited");
      for (auto sections = exif.GetEnumerator(); sections.MoveNext();) (void)sections.Current().Count();
      (void)exif.GPSLatitude().AsString();
      (void)exif.GPSDateTimeUTC();
      (void)exif.FocalLengthIn35mmFilm();
      (void)exif.Comments();
      (void)exif.EmbeddedIPTC().Empty();
      rtl::TMemoryStream block;
      exif.SaveToStream(block);
      block.SetPosition(0);
      TExifData again;
      again.LoadFromStream(block);
      if (pass == 0) {
        in.SetPosition(0);
        TGraphicSaveMethod method;
        exif.GetGraphicSaveMethod(in, method);
        in.SetPosition(0);
        rtl::TMemoryStream out;
        if (method) method(in, out);
      }
    } catch (const rtl::Exception&) {
    }
  }
}

}  // namespace picturefuzz
