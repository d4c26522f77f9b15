#!/usr/bin/env bash
# Minimal reproductions of the saves tests/pictures/SaveLayoutsTest.cpp holds as failing tests: each
# case copies one fixture (tests/fixtures/pictures/make-layouts.sh) into a scratch folder, runs the one
# save as a caller makes it (through the test program, which has the library linked in) and prints
# the lines exiftool reads differently after it (or what lies where an entry points).
#
#   tests/pictures/repro_save_layouts.sh [BUILD_DIR] CASE
#
# CASE (fixture; save; what changes):
#   ifd1-strips      layout-ifd1-strips.jpg; EXIF, nothing edited; IFD1 and its 11 tags are gone
#   ifd1-not-jpeg    layout-ifd1-not-jpeg.jpg; EXIF, nothing edited; IFD1 and its tags are gone
#   ifd1-trailing    layout-ifd1-trailing.jpg; EXIF, nothing edited; ThumbnailLength 318 becomes 308
#   ifd2             layout-ifd2.jpg; EXIF, nothing edited; IFD2 and its tags are gone
#   subifds          layout-subifds.jpg; EXIF, nothing edited; the SubIFD's tags are gone
#   exif-at-ifd0     layout-exif-points-at-ifd0.jpg; EXIF, nothing edited; seven new ExifIFD tags
#   interop-at-exif  layout-interop-points-at-exif.jpg; EXIF, nothing edited; five new InteropIFD tags
#   ifd-typed        layout-ifd-typed.jpg; EXIF, nothing edited; entry 0xC000 points past the block
#   exif-ifd-typed   layout-exif-ifd-typed.tif; EXIF, nothing edited; entry 0xC000 points into pixels
#   other-image      layout-other-image.tif; any save; exiftool -b -OtherImage reads nothing
#   page2-canon      layout-page2-canon.tif; any save; the second page's Canon tags are gone
#   second-save      sweep-canon-schema+200.jpg; EXIF saved twice by one object; Canon tags garbled
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:+$1}
build=${build:-$here/build/test}
case=${2:-$1}
program=$build/tests/pictures/test_pictures
declare -A filter=(
  [ifd1-strips]='Pictures/ExifSaveOfJpegLayout.KeepsEveryTagButTheEditedOne/UncompressedThumbnailInIfd1'
  [ifd1-not-jpeg]='Pictures/ExifSaveOfJpegLayout.KeepsEveryTagButTheEditedOne/Ifd1ThumbnailThatIsNoJpeg'
  [ifd1-trailing]='Pictures/ExifSaveOfJpegLayout.KeepsEveryTagButTheEditedOne/ThumbnailLengthPastItsEndOfImage'
  [ifd2]='Pictures/ExifSaveOfJpegLayout.KeepsEveryTagButTheEditedOne/Ifd2BehindIfd1'
  [subifds]='Pictures/ExifSaveOfJpegLayout.KeepsEveryTagButTheEditedOne/SubIfdsEntryInIfd0'
  [exif-at-ifd0]='Pictures/ExifSaveOfJpegLayout.KeepsEveryTagButTheEditedOne/ExifPointerAtIfd0'
  [interop-at-exif]='Pictures/ExifSaveOfJpegLayout.KeepsEveryTagButTheEditedOne/InteropPointerAtExifIfd'
  [ifd-typed]='ExifSaveOfJpegLayout.KeepsTheDirectoryOfAnIfdTypedEntry'
  [exif-ifd-typed]='ExifSaveOfTiffLayout.KeepsTheDirectoryOfAnIfdTypedEntryInTheExifIfd'
  [other-image]='Pictures/TiffSaveOfOtherImage.KeepsThePictureBesideTheStrips/LittleEndian'
  [page2-canon]='TiffSaveOfTwoPages.KeepsTheMakerNoteOfTheSecondPage'
  [second-save]='Pictures/SecondSaveOfMovedMakerNote.KeepsTheMakerNoteTrue/MovedBy200Jpeg'
)
[[ -n ${filter[$case]:-} ]] || { sed -n '2,/^set /p' "$0" | sed '$d'; exit 2; }
# The test's own lines say what differs; only its first failure is shown.
ASAN_OPTIONS=detect_leaks=1 "$program" --gtest_filter="${filter[$case]}" 2>&1 |
  awk '/Failure/ {n++} n == 1 || /^\[  (FAILED|     OK) \]/' | sed -n '1,40p'
