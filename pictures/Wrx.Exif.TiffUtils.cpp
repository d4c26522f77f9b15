#include "pictures/Wrx.Exif.TiffUtils.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <string_view>

namespace pictures {

using rtl::TStream;

// ---------------------------------------------------------------------------------------------
int32_t TiffElementSize(uint16_t dataType) {
  static const int32_t sizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return dataType < 14 ? sizes[dataType] : 0;
}

bool TTiffTagInfo::IsWellFormed() const {
  const int32_t size = TiffElementSize(DataType);
  return size != 0 && ElementCount >= 0 && int64_t{ElementCount} * size <= INT32_MAX;
}

int32_t TTiffTagInfo::DataSize() const {
  return IsWellFormed() ? ElementCount * TiffElementSize(DataType) : 0;
}

ETagAlreadyExists::ETagAlreadyExists(TTiffTagID id)
    : EInvalidTiffData(u"Tag with ID of \"" + rtl::IntToStr(id) + u"\" already exists in section") {}

bool IsSubDirectoryPointer(const TTiffTagInfo& info, ITiffDirectory* holder) {
  if (info.ElementCount != 1) return false;
  // The IFD type says so itself.
  if (info.DataType == tdSubDirectory) return true;
  // Otherwise only the pointers of the directory's place count: a LONG elsewhere is a number, whatever
  // the bytes at that offset look like (an exposure index of 100 may well land on a directory).
  // Some cameras (Fujifilm) store them as signed longs.
  if (info.DataType != tdLongWord && info.DataType != tdLongInt) return false;
  // The Exif, GPS and Interop pointers are pointers wherever a directory of the file's own holds them
  // (a GPS pointer in the Exif IFD); maker-note directories are walked by their own rules, not here.
  if (info.ID == ttExifOffset || info.ID == ttGPSOffset || info.ID == ttInteropOffset) return true;
  const bool imageDirectory = !holder || !holder->Parent() || holder->Index() == ttSubIFDs;
  return imageDirectory && info.ID == ttSubIFDs && info.DataType == tdLongWord;
}

// ---------------------------------------------------------------------------------------------
bool ProbeTiffHeader(TStream& stream, TEndianness& endianness, bool movePast) {
  uint8_t h[4];
  if (!TryReadBuffer(stream, h, 4)) return false;
  bool ok = (h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M');
  const uint16_t magic = static_cast<uint16_t>(h[2] | (h[3] << 8));
  if (ok && magic == 0x002A) endianness = SmallEndian;
  else if (ok && magic == 0x2A00) endianness = BigEndian;
  else ok = false;
  if (!ok || !movePast) stream.Seek(-4, rtl::soCurrent);
  return ok;
}

TTiffParser::TTiffParser(TStream* stream, TStreamOwnership ownership) : FStream(stream), FOwnership(ownership) {
  try {
    FBasePosition = FStream->Position();
    if (!ProbeTiffHeader(*FStream, FEndianness, true) || !ReadLongInt(*FStream, FEndianness, FFirstDirectoryOffset))
      throw EInvalidTiffData();
    InitLimits();
  } catch (...) {
    if (FOwnership == soOwned) delete FStream;
    FStream = nullptr;
    throw;
  }
}

TTiffParser::TTiffParser(TStream* stream, int64_t basePosition, TEndianness endianness)
    : FBasePosition(basePosition), FEndianness(endianness), FStream(stream) {
  InitLimits();
}

TTiffParser::~TTiffParser() {
  if (FOwnership == soOwned) delete FStream;
}

void TTiffParser::InitLimits() {
  const int64_t size = FStream->Size();
  FMaxOffsetValue = size - FBasePosition - 4;
  FLoadBudget = 4 * std::max<int64_t>(0, size - FBasePosition) + (int64_t{1} << 20);
}

bool TTiffParser::ChargeLoad(int64_t bytes) {
  if (bytes < 0 || bytes > FLoadBudget) return false;
  FLoadBudget -= bytes;
  return true;
}

TTiffParserEnumerator TTiffParser::GetEnumerator() {
  return TTiffParserEnumerator(shared_from_this(), FFirstDirectoryOffset, FMaxOffsetValue);
}

void TTiffParser::LoadTagData(const TTiffTagInfo& info, void* buffer) {
  const int32_t size = info.DataSize();
  if (size == 0) return;
  FStream->SetPosition(FBasePosition + info.DataOffset);
  FStream->ReadBuffer(buffer, size);
  if (FEndianness != BigEndian) return;
  auto* p = static_cast<uint8_t*>(buffer);
  const int32_t elementSize = TiffElementSize(info.DataType);
  if (elementSize == 1) return;
  const int width = elementSize == 2 ? 2 : (info.DataType == tdDouble ? 8 : 4);
  for (int32_t i = 0; i + width <= size; i += width) std::reverse(p + i, p + i + width);
}

bool TTiffParser::ParseSubDirectory(ITiffTag& offsetTag, IFoundTiffDirectoryPtr& directory) {
  TTiffTagInfo info;
  info.ID = offsetTag.ID();
  info.DataType = offsetTag.DataType();
  info.ElementCount = offsetTag.ElementCount();
  if (!IsSubDirectoryPointer(info, offsetTag.Parent().get())) return false;
  const auto values = LoadLongWordValues(offsetTag);
  if (values.empty()) return false;
  return TFoundTiffDirectory::TryCreate(shared_from_this(), offsetTag.Parent(), info.ID, values[0], directory);
}

bool TTiffParser::ParseSubDirectory(const ITiffDirectoryPtr& parent, const TTiffTagInfo& offsetTag,
                                    IFoundTiffDirectoryPtr& directory) {
  if (!IsSubDirectoryPointer(offsetTag, parent.get())) return false;
  const auto values = LoadLongWordValues(*this, offsetTag);
  return TFoundTiffDirectory::TryCreate(shared_from_this(), parent, offsetTag.ID, values[0], directory);
}

ITiffParserPtr OpenTiffParser(TStream* stream, TStreamOwnership ownership) {
  return std::make_shared<TTiffParser>(stream, ownership);
}

IFoundTiffDirectoryPtr OpenTiffDirectory(TStream* stream, TEndianness endianness, int64_t basePosition,
                                         int64_t offset, int64_t internalOffset) {
  auto parser = std::make_shared<TTiffParser>(stream, basePosition, endianness);
  return std::make_shared<TFoundTiffDirectory>(parser, nullptr, -1, offset, internalOffset);
}

// ---------------------------------------------------------------------------------------------
TTiffParserEnumerator::TTiffParserEnumerator(ITiffParserPtr source, int32_t firstOffset, int64_t maxPossibleOffset)
    : FMaxPossibleOffset(maxPossibleOffset), FNextOffset(firstOffset), FSource(std::move(source)) {}

bool TTiffParserEnumerator::MoveNext() {
  if (FNextOffset == 0) return false;
  FVisited.insert(FNextOffset);
  auto dir = std::make_shared<TFoundTiffDirectory>(FSource, nullptr, FNextIndex, FNextOffset, 0);
  FCurrent = dir;
  int32_t next = 0;
  const bool more = ReadLongInt(FSource->Stream(), FSource->Endianness(), next) && next != 0 &&
                    int64_t{next} <= FMaxPossibleOffset && !FVisited.count(next);
  dir->SetMoreToFollow(more);
  if (more) {
    FNextOffset = next;
    ++FNextIndex;
  } else {
    FNextOffset = 0;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
TFoundTiffDirectory::TFoundTiffDirectory(ITiffParserPtr parser, ITiffDirectoryPtr parent, int32_t index,
                                         int64_t offset, int64_t internalOffset)
    : FIndex(index), FParent(std::move(parent)), FParser(std::move(parser)), FOffset(offset) {
  TStream& stream = FParser->Stream();
  const TEndianness order = FParser->Endianness();
  const int64_t base = FParser->BasePosition();
  const int64_t size = stream.Size();
  const int64_t pos = base + offset;
  if (pos < 0 || pos + 2 > size) {
    FLoadErrors.Include(leBadOffset);
    stream.Seek(0, rtl::soEnd);
    return;
  }
  const int64_t maxCount = (size - pos - 2) / 12;
  stream.SetPosition(pos);
  uint16_t count16 = 0;
  if (!ReadWord(stream, order, count16)) RaiseStreamReadError();
  int64_t count = count16;
  if (count > maxCount) {
    count = maxCount;
    FLoadErrors.Include(leBadTagCount);
  }
  // Entries are loaded bytes too: directories may overlap without end.
  while (count > 0 && !FParser->ChargeLoad(12 * count)) {
    count /= 2;
    FLoadErrors.Include(leDataLimit);
  }
  FTagInfo.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    TTiffTagInfo info;
    info.HeaderOffset = static_cast<uint32_t>(stream.Position() - base);
    uint16_t id, type;
    int32_t elements;
    if (!ReadWord(stream, order, id) || !ReadWord(stream, order, type) || !ReadLongInt(stream, order, elements))
      RaiseStreamReadError();
    info.ID = id;
    info.DataType = type;
    info.ElementCount = elements;
    if (info.DataSize() <= 4) {
      info.DataOffset = info.HeaderOffset + 8;
      stream.Seek(4, rtl::soCurrent);
    } else {
      uint32_t value;
      if (!ReadLongWord(stream, order, value)) RaiseStreamReadError();
      const int64_t target = int64_t{value} + internalOffset;
      if (target < 8 || target > UINT32_MAX || base + target < 0 || base + target + info.DataSize() > size)
        info.ElementCount = -1;
      else
        info.DataOffset = static_cast<uint32_t>(target);
    }
    FTagInfo.push_back(info);
    if (!info.IsWellFormed()) {
      if (i > 0 && !FTagInfo[static_cast<size_t>(i - 1)].IsWellFormed()) {
        FLoadErrors.Include(leBadTagCount);
        FTagInfo.resize(static_cast<size_t>(i));
        break;
      }
      FLoadErrors.Include(leBadTagHeader);
      if (i == 0 && FLoadErrors.Contains(leBadTagCount)) {
        FTagInfo.clear();
        break;
      }
    }
  }
}

bool TFoundTiffDirectory::TryCreate(ITiffParserPtr parser, ITiffDirectoryPtr parent, int32_t index, int64_t offset,
                                    IFoundTiffDirectoryPtr& instance) {
  auto dir = std::make_shared<TFoundTiffDirectory>(std::move(parser), std::move(parent), index, offset, 0);
  if (!dir->FLoadErrors.Empty() && dir->FTagInfo.size() <= 2) return false;
  instance = dir;
  return true;
}

namespace {

class TFoundTiffDirectoryEnumerator : public ITiffDirectoryEnumerator {
public:
  explicit TFoundTiffDirectoryEnumerator(std::shared_ptr<TFoundTiffDirectory> dir) : FDirectory(std::move(dir)) {}
  ITiffTagPtr Current() override { return FCurrent; }
  bool MoveNext() override {
    FCurrent.reset();
    if (FIndex + 1 >= FDirectory->TagCount()) return false;
    ++FIndex;
    FCurrent = std::make_shared<TFoundTiffTag>(FDirectory, FDirectory->TagInfo()[static_cast<size_t>(FIndex)]);
    return true;
  }

private:
  int32_t FIndex = -1;
  std::shared_ptr<TFoundTiffDirectory> FDirectory;
  ITiffTagPtr FCurrent;
};

}  // namespace

ITiffDirectoryEnumeratorPtr TFoundTiffDirectory::GetEnumerator() {
  return std::make_shared<TFoundTiffDirectoryEnumerator>(shared_from_this());
}

const TTiffTagInfo* TFoundTiffDirectory::FindTagInfo(TTiffTagID id) {
  for (const auto& info : FTagInfo) {
    if (info.ID >= id) return info.ID == id ? &info : nullptr;
  }
  return nullptr;
}

bool TFoundTiffDirectory::FindTag(TTiffTagID id, ITiffTagPtr& tag) {
  const TTiffTagInfo* info = FindTagInfo(id);
  if (!info) return false;
  tag = std::make_shared<TFoundTiffTag>(shared_from_this(), *info);
  return true;
}

bool TFoundTiffDirectory::TagExists(TTiffTagID id, TTiffDataTypes validTypes, int32_t minElementCount,
                                    int32_t maxElementCount) {
  const TTiffTagInfo* info = FindTagInfo(id);
  return info && validTypes.Contains(info->DataType) && info->ElementCount >= minElementCount &&
         info->ElementCount <= maxElementCount;
}

bool TFoundTiffDirectory::IsThumbnailDirectory() {
  return FIndex == 1 && IsLastDirectory() &&
         TagExists(ttJPEGInterchangeFormat, {tdWord, tdLongWord, tdLongInt, tdSubDirectory}, 1, 1) &&
         !TagExists(ttStripOffsets, TTiffDataTypes::All()) && !TagExists(ttTileOffsets, TTiffDataTypes::All());
}

bool TFoundTiffDirectory::TryLoadThumbnail(IStreamPersist& dest) {
  // Without a length tag a thumbnail is bounded as EXIF bounds it: it must fit in one APP1 segment.
  constexpr int64_t DefaultThumbnailLimit = 65536;
  try {
    const TTiffTagInfo* offsetInfo = FindTagInfo(ttJPEGInterchangeFormat);
    if (!offsetInfo || !TTiffDataTypes{tdWord, tdLongWord, tdLongInt, tdSubDirectory}.Contains(offsetInfo->DataType) ||
        offsetInfo->ElementCount != 1)
      return false;
    const uint32_t offset = LoadLongWordValues(*FParser, *offsetInfo)[0];
    int64_t limit = DefaultThumbnailLimit;
    const TTiffTagInfo* lengthInfo = FindTagInfo(ttJPEGInterchangeFormatLength);
    if (lengthInfo && TTiffDataTypes{tdWord, tdLongWord, tdLongInt}.Contains(lengthInfo->DataType) &&
        lengthInfo->ElementCount == 1)
      limit = LoadLongWordValues(*FParser, *lengthInfo)[0];
    TStream& stream = FParser->Stream();
    const int64_t start = FParser->BasePosition() + offset;
    const int64_t left = stream.Size() - start;
    if (left <= 0) return false;
    stream.SetPosition(start);
    if (!HasJPEGHeader(stream)) return false;
    const int64_t window = std::min(limit, left);
    if (!FParser->ChargeLoad(window)) {
      FLoadErrors.Include(leDataLimit);
      return false;
    }
    rtl::Bytes bytes(static_cast<size_t>(window));
    stream.ReadBuffer(bytes.data(), window);
    TUserMemoryStream view(bytes.data(), window);
    const int64_t length = GetJPEGDataSize(view, false);
    view.ChangeMemory(bytes.data(), length);
    dest.LoadFromStream(view);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
TFoundTiffTag::TFoundTiffTag(std::shared_ptr<TFoundTiffDirectory> directory, const TTiffTagInfo& info)
    : FDirectory(std::move(directory)), FInfo(info) {
  const int32_t size = FInfo.DataSize();
  if (size > 0) {
    auto parser = FDirectory->Parser();
    if (parser->ChargeLoad(size)) {
      FData.SetSize(size);
      parser->LoadTagData(FInfo, FData.Memory());
    } else {
      FDirectory->AddLoadError(leDataLimit);
    }
  }
  FData.SetPosition(0);
  FData.DisableChanges = true;
}

TFoundTiffTag::TFoundTiffTag(TTiffTagID id, uint16_t dataType, IStreamPersist* source) {
  FInfo.ID = id;
  FInfo.DataType = dataType;
  const int32_t elementSize = std::max(1, TiffElementSize(dataType));
  if (source) {
    source->SaveToStream(FData);
    FInfo.ElementCount = static_cast<int32_t>(std::min<int64_t>(FData.Size() / elementSize, INT32_MAX));
  } else {
    FInfo.ElementCount = 1;
    FData.SetSize(elementSize);
    std::memset(FData.Memory(), 0, static_cast<size_t>(elementSize));
  }
  FData.SetPosition(0);
}

std::vector<uint32_t> LoadLongWordValues(ITiffParser& parser, const TTiffTagInfo& info) {
  const int32_t size = info.DataSize();
  std::vector<uint8_t> raw(static_cast<size_t>(size));
  parser.LoadTagData(info, raw.data());
  std::vector<uint32_t> values(static_cast<size_t>(std::max(0, info.ElementCount)));
  for (size_t i = 0; i < values.size(); ++i) {
    if (TiffElementSize(info.DataType) == 2) {
      uint16_t v;
      std::memcpy(&v, raw.data() + 2 * i, 2);
      values[i] = v;
    } else {
      std::memcpy(&values[i], raw.data() + 4 * i, 4);
    }
  }
  return values;
}

std::vector<uint32_t> LoadLongWordValues(ITiffTag& tag) {
  const int32_t width = TiffElementSize(tag.DataType()) == 2 ? 2 : 4;
  auto& data = tag.Data();
  const int64_t n = std::min<int64_t>(std::max(0, tag.ElementCount()), data.Size() / width);
  const auto* p = static_cast<const uint8_t*>(data.Memory());
  std::vector<uint32_t> values(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    if (width == 2) {
      uint16_t v;
      std::memcpy(&v, p + 2 * i, 2);
      values[static_cast<size_t>(i)] = v;
    } else {
      std::memcpy(&values[static_cast<size_t>(i)], p + 4 * i, 4);
    }
  }
  return values;
}

// ---------------------------------------------------------------------------------------------
namespace {

// numerator := trunc(quotient x 10000), denominator := 10000, both divided by their common divisor.
// False when the quotient is not a number or too large for 64 bits.
bool ReduceQuotient(double quotient, int64_t& num, int64_t& den) {
  const double scaled = std::trunc(quotient * 10000.0);
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) return false;
  num = static_cast<int64_t>(scaled);
  den = 10000;
  const int64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  return true;
}

bool SplitFraction(std::u16string_view s, std::u16string_view& num, std::u16string_view& den) {
  const size_t slash = s.find(u'/');
  if (slash == std::u16string_view::npos) {
    num = s;
    den = {};
    return false;
  }
  num = s.substr(0, slash);
  den = s.substr(slash + 1);
  return true;
}

}  // namespace

TTiffLongWordFraction::TTiffLongWordFraction(double quotient) {
  int64_t num, den;
  if (!ReduceQuotient(quotient, num, den)) return;
  Numerator = static_cast<uint32_t>(num);
  Denominator = static_cast<uint32_t>(den);
}

TTiffLongWordFraction TTiffLongWordFraction::CreateFromString(std::u16string_view s) {
  std::u16string_view a, b;
  const bool hasDen = SplitFraction(s, a, b);
  int64_t n, d = 1;
  if (!rtl::TryStrToInt64(a, n) || n < 0 || n > UINT32_MAX) return {};
  if (hasDen && (!rtl::TryStrToInt64(b, d) || d < 0 || d > UINT32_MAX)) return {};
  return TTiffLongWordFraction(static_cast<uint32_t>(n), static_cast<uint32_t>(d));
}

rtl::String TTiffLongWordFraction::AsString() const {
  if (MissingOrInvalid()) return {};
  if (Denominator == 1) return rtl::UIntToStr(Numerator);
  return rtl::UIntToStr(Numerator) + u"/" + rtl::UIntToStr(Denominator);
}

TTiffLongIntFraction::TTiffLongIntFraction(double quotient) {
  int64_t num, den;
  if (!ReduceQuotient(quotient, num, den) || num < INT32_MIN || num > INT32_MAX)
    throw rtl::EArgumentOutOfRangeException(u"Range check error");
  Numerator = static_cast<int32_t>(num);
  Denominator = static_cast<int32_t>(den);
}

TTiffLongIntFraction TTiffLongIntFraction::CreateFromString(std::u16string_view s) {
  std::u16string_view a, b;
  const bool hasDen = SplitFraction(s, a, b);
  int32_t n, d = 1;
  if (!rtl::TryStrToInt(a, n)) return {};
  if (hasDen && !rtl::TryStrToInt(b, d)) return {};
  return TTiffLongIntFraction(n, d);
}

rtl::String TTiffLongIntFraction::AsString() const {
  if (MissingOrInvalid()) return {};
  if (Denominator == 1) return rtl::IntToStr(Numerator);
  return rtl::IntToStr(Numerator) + u"/" + rtl::IntToStr(Denominator);
}

// ---------------------------------------------------------------------------------------------
// The rewriter.
namespace {

// Writes `count` values of a type from a buffer in machine order; values of at most 3 bytes are
// padded with zeros to the 4-byte value field.
void WriteTagValues(TStream& stream, TEndianness order, uint16_t dataType, int32_t count, const uint8_t* buffer) {
  const int32_t elementSize = TiffElementSize(dataType);
  int64_t total = 0;
  if (dataType == tdDouble) {
    for (int32_t i = 0; i < count; ++i) {
      double d;
      std::memcpy(&d, buffer + 8 * i, 8);
      WriteDouble(stream, order, d);
    }
    total = int64_t{count} * 8;
  } else if (elementSize == 1) {
    if (count > 0) stream.WriteBuffer(buffer, count);
    total = count;
  } else if (elementSize == 2) {
    for (int32_t i = 0; i < count; ++i) {
      uint16_t v;
      std::memcpy(&v, buffer + 2 * i, 2);
      WriteWord(stream, v, order);
    }
    total = int64_t{count} * 2;
  } else {
    const int64_t words = int64_t{count} * elementSize / 4;
    for (int64_t i = 0; i < words; ++i) {
      uint32_t v;
      std::memcpy(&v, buffer + 4 * i, 4);
      WriteLongWord(stream, v, order);
    }
    total = words * 4;
  }
  if (total <= 3) {
    static const uint8_t zeros[4] = {};
    stream.WriteBuffer(zeros, 4 - total);
  }
}

bool IsParsedSource(const ITiffDirectoryPtr& source) {
  return dynamic_cast<TFoundTiffDirectory*>(source.get()) != nullptr;
}

}  // namespace

void TTiffDirectoryRewriter::TInternaTiffTagToWrite::WriteData(TStream& stream, TEndianness endianness) {
  if (Kind != itNormal) {
    const auto first = FParent->FImageInfo.begin() + static_cast<std::ptrdiff_t>(ImageFirst);
    const std::vector<TImageItem> images(first, first + static_cast<std::ptrdiff_t>(ImageCount));
    for (const auto& item : images) {
      const uint32_t v = Kind == itImageOffsets ? item.NewOffset : item.ByteCount;
      if (TiffElementSize(FInfo.DataType) == 2) WriteWord(stream, static_cast<uint16_t>(v), endianness);
      else WriteLongWord(stream, v, endianness);
    }
    if (images.size() * TiffElementSize(FInfo.DataType) <= 3) {
      static const uint8_t zeros[4] = {};
      stream.WriteBuffer(zeros, 4 - static_cast<int64_t>(images.size() * TiffElementSize(FInfo.DataType)));
    }
    return;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(FInfo.DataSize()));
  Parser->LoadTagData(FInfo, buffer.data());
  WriteTagValues(stream, endianness, FInfo.DataType, FInfo.ElementCount, buffer.data());
}

TTiffDirectoryRewriter::TExternalTiffTagToWrite::TExternalTiffTagToWrite(TTiffDirectoryRewriter* parent,
                                                                         ITiffTagPtr source)
    : TTagToWrite(parent, TTiffTagInfo{0, source->OriginalDataOffset(), source->ID(), source->DataType(),
                                       source->ElementCount()}),
      Source(std::move(source)) {}

void TTiffDirectoryRewriter::TExternalTiffTagToWrite::WriteData(TStream& stream, TEndianness endianness) {
  auto& data = Source->Data();
  const int32_t elementSize = std::max(1, TiffElementSize(FInfo.DataType));
  const int64_t count = std::min<int64_t>(std::max(0, FInfo.ElementCount), data.Size() / elementSize);
  WriteTagValues(stream, endianness, FInfo.DataType, static_cast<int32_t>(count),
                 static_cast<const uint8_t*>(data.Memory()));
}

TTiffDirectoryRewriter::TTiffSubDirToWrite::TTiffSubDirToWrite(TTiffDirectoryRewriter* parent, TTiffTagID id,
                                                               std::unique_ptr<TTiffDirectoryRewriter> dir,
                                                               uint16_t dataType)
    : TTagToWrite(parent, TTiffTagInfo{0, 0, id, dataType == tdSubDirectory ? tdSubDirectory : tdLongWord, 1}),
      Directory(std::move(dir)) {}

void TTiffDirectoryRewriter::TTiffSubDirToWrite::WriteData(TStream& stream, TEndianness endianness) {
  WriteLongWord(stream, Directory->FNewIFDOffset, endianness);
}

TTiffDirectoryRewriter::TTiffDirectoryRewriter(ITiffDirectoryPtr source, ITiffRewriteCallback* callback)
    : TTiffDirectoryRewriter(std::move(source), callback, std::make_shared<TContext>(), 0) {}

TTiffDirectoryRewriter::TTiffDirectoryRewriter(ITiffDirectoryPtr source, ITiffRewriteCallback* callback,
                                               std::shared_ptr<TContext> context, int depth)
    : FSource(std::move(source)), FContext(std::move(context)), FDepth(depth) {
  if (auto* found = dynamic_cast<TFoundTiffDirectory*>(FSource.get())) FContext->VisitedOffsets.insert(found->Offset());
  BuildList(callback);
}

TTiffDirectoryRewriter::TTagToWrite* TTiffDirectoryRewriter::FindTagToWrite(TTiffTagID id) const {
  for (const auto& t : FTagsToWrite)
    if (t->ID() == id) return t.get();
  return nullptr;
}

void TTiffDirectoryRewriter::InsertTag(std::unique_ptr<TTagToWrite> tag) {
  auto it = FTagsToWrite.end();
  while (it != FTagsToWrite.begin()) {
    const TTiffTagID id = (*(it - 1))->ID();
    if (id == tag->ID()) throw ETagAlreadyExists(tag->ID());
    if (id < tag->ID()) break;
    --it;
  }
  FTagsToWrite.insert(it, std::move(tag));
}

void TTiffDirectoryRewriter::RemoveTag(TTiffTagID id) {
  std::erase_if(FTagsToWrite, [id](const auto& t) { return t->ID() == id; });
}

void TTiffDirectoryRewriter::AddTag(ITiffTagPtr tag) {
  if (FDoneInitialization) throw rtl::EInvalidOperation(u"Tags can only be added during AddTagsToWrite");
  InsertTag(std::make_unique<TExternalTiffTagToWrite>(this, std::move(tag)));
}

void TTiffDirectoryRewriter::AddTag(TTiffTagID id, IStreamPersist* source, uint16_t dataType) {
  if (FDoneInitialization) throw rtl::EInvalidOperation(u"Tags can only be added during AddTagsToWrite");
  AddTag(std::make_shared<TFoundTiffTag>(id, dataType, source));
}

void TTiffDirectoryRewriter::AddSubDirectory(TTiffTagID offsetTagID, ITiffDirectoryPtr directory,
                                             ITiffRewriteCallback* callback) {
  if (FDoneInitialization) throw rtl::EInvalidOperation(u"Tags can only be added during AddTagsToWrite");
  if (FDepth + 1 >= TContext::MaxDepth) return;
  auto nested = std::make_unique<TTiffDirectoryRewriter>(std::move(directory), callback, FContext, FDepth + 1);
  if (nested->FRewriteSource) InsertTag(std::make_unique<TTiffSubDirToWrite>(this, offsetTagID, std::move(nested)));
}

bool TTiffDirectoryRewriter::WantSourceTag(ITiffDirectory& source, ITiffRewriteCallback* callback, TTiffTagID id,
                                           uint16_t type) {
  if (FindTagToWrite(id)) return false;  // an entry added by the callback wins
  bool keep = true;
  if (callback) callback->FilterSourceTag(source, id, type, keep);
  return keep;
}

void TTiffDirectoryRewriter::BuildList(ITiffRewriteCallback* callback) {
  if (callback) callback->AddTagsToWrite(*this);
  FDoneInitialization = true;
  if (!FRewriteSource || !FSource) return;
  if (auto found = std::dynamic_pointer_cast<IFoundTiffDirectory>(FSource); found && IsParsedSource(FSource)) {
    FSourceTagInfo = found->TagInfo();
    FSourceParser = found->Parser();
    for (const auto& info : FSourceTagInfo) {
      if (!info.IsWellFormed() || !WantSourceTag(*FSource, callback, info.ID, info.DataType)) continue;
      if (IsSubDirectoryPointer(info, FSource.get())) {
        const uint32_t offset = LoadLongWordValues(*FSourceParser, info)[0];
        if (FContext->VisitedOffsets.count(offset) || FDepth + 1 >= TContext::MaxDepth) {
          // A pointer back to a directory already written, or nesting without end: not followed.
          AddInternalTag(info);
          if (auto* tag = dynamic_cast<TInternaTiffTagToWrite*>(FindTagToWrite(info.ID))) tag->BackPointer = true;
          continue;
        }
        IFoundTiffDirectoryPtr sub;
        if (FSourceParser->ParseSubDirectory(FSource, info, sub)) {
          auto nested = std::make_unique<TTiffDirectoryRewriter>(sub, callback, FContext, FDepth + 1);
          if (nested->FRewriteSource)
            InsertTag(std::make_unique<TTiffSubDirToWrite>(this, info.ID, std::move(nested), info.DataType));
          continue;
        }
      }
      AddInternalTag(info);
    }
  } else {
    auto e = FSource->GetEnumerator();
    while (e->MoveNext()) {
      auto tag = e->Current();
      TTiffTagInfo info{0, 0, tag->ID(), tag->DataType(), tag->ElementCount()};
      if (!info.IsWellFormed() || !WantSourceTag(*FSource, callback, info.ID, info.DataType)) continue;
      InsertTag(std::make_unique<TExternalTiffTagToWrite>(this, tag));
    }
  }
}

void TTiffDirectoryRewriter::AddInternalTag(const TTiffTagInfo& info) {
  if (!FSourceParser->ChargeLoad(info.DataSize())) {
    if (auto* found = dynamic_cast<TFoundTiffDirectory*>(FSource.get())) found->AddLoadError(leDataLimit);
    return;
  }
  auto tag = std::make_unique<TInternaTiffTagToWrite>(this, info, FSourceParser);
  TInternaTiffTagToWrite& ref = *tag;
  InsertTag(std::move(tag));
  if (info.ID == ttStripByteCounts || info.ID == ttTileByteCounts || info.ID == ttJPEGInterchangeFormatLength)
    PairImageData(ref);
}

void TTiffDirectoryRewriter::PairImageData(TInternaTiffTagToWrite& byteCounts) {
  const TTiffTagID offsetsID = byteCounts.ID() == ttStripByteCounts ? ttStripOffsets
                               : byteCounts.ID() == ttTileByteCounts ? ttTileOffsets
                                                                     : ttJPEGInterchangeFormat;
  auto* offsets = dynamic_cast<TInternaTiffTagToWrite*>(FindTagToWrite(offsetsID));
  if (!offsets || offsets->Kind != itNormal ||
      offsets->ElementCount() != byteCounts.ElementCount() ||
      !TTiffDataTypes{tdWord, tdLongWord, tdLongInt, tdSubDirectory}.Contains(offsets->DataType()) ||
      !TTiffDataTypes{tdWord, tdLongWord, tdLongInt}.Contains(byteCounts.DataType()))
    return;
  const int64_t available = FSourceParser->Stream().Size() - FSourceParser->BasePosition();
  const auto oldOffsets = LoadLongWordValues(*FSourceParser, offsets->Info());
  const auto counts = LoadLongWordValues(*FSourceParser, byteCounts.Info());
  int64_t total = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] == 0) continue;  // a sparse block: nothing to copy wherever it points
    // Image bytes that are not in the source cannot be copied, and leaving the old offsets would
    // write a file whose pictures point at nothing: refuse before anything is written.
    if (oldOffsets[i] < 8) throw EInvalidTiffData();
    if (int64_t{oldOffsets[i]} + counts[i] > available) RaiseStreamReadError();
    total += counts[i];
  }
  if (!FSourceParser->ChargeLoad(total)) throw EInvalidTiffData();
  // A directory may hold more than one picture (a JPEG one beside its strips): each pair its own items.
  const size_t first = FImageInfo.size();
  FImageInfo.resize(first + counts.size());
  for (size_t i = 0; i < counts.size(); ++i) {
    FImageInfo[first + i].ByteCount = counts[i];
    FImageInfo[first + i].OldOffset = oldOffsets[i];
  }
  offsets->Kind = itImageOffsets;
  byteCounts.Kind = itImageByteCounts;
  offsets->ImageFirst = byteCounts.ImageFirst = first;
  offsets->ImageCount = byteCounts.ImageCount = counts.size();
}

// ---------------------------------------------------------------------------------------------
// Layout and writing of one rewrite.
class TTiffRewriteLayout {
public:
  using R = TTiffDirectoryRewriter;

  void FindPinnedMakerNote(R& first, ITiffParser& input, ITiffRewriteCallback* callback) {
    auto* exif = dynamic_cast<R::TTiffSubDirToWrite*>(first.FindTagToWrite(ttExifOffset));
    if (!exif) return;
    R& nested = *exif->Directory;
    R::TTagToWrite* note = nested.FindTagToWrite(ttMakerNote);
    // What the maker note's directories reach around it stays with it, or the rewrite is refused.
    FInputNoteAt = note ? input.BasePosition() + note->OldDataOffset() : 0;
    const bool reaches = note && callback && callback->MakerNotePieces(input.Stream(), FInputNoteAt, FPieces);
    if (!reaches) FPieces.clear();
    int64_t lowest = 0, highest = note ? note->ElementCount() : 0;
    for (const TMakerNotePiece& p : FPieces) {
      lowest = std::min(lowest, p.From);
      highest = std::max(highest, p.From + p.Size);
    }
    if (!note || note->DataType() != tdUndefined || note->ElementCount() <= 4 || note->OldDataOffset() < 8) {
      if (reaches) throw EMakerNoteDataNotKept();
      return;
    }
    int64_t start = note->OldDataOffset();
    if (R::TTagToWrite* schema = nested.FindTagToWrite(ttOffsetSchema); IsOffsetSchema(schema)) {
      // The schema tells how far an earlier writer moved the maker note: it goes back by as much, when
      // it and what it reaches then stay inside the file.
      const int64_t available = input.Stream().Size() - input.BasePosition();
      if (const int64_t back = MakerNoteTruePlace(start, lowest, highest, ReadOffsetSchema(*schema), available);
          back >= 0) {
        start = back;
        nested.RemoveTag(ttOffsetSchema);
      }
    }
    if (start + highest > int64_t{UINT32_MAX} || start + lowest < 8) {
      if (reaches) throw EMakerNoteDataNotKept();
      return;
    }
    FPinned = note;
    FPinnedAt = start;
    note->NewDataOffset = static_cast<uint32_t>(start);
    // The places kept: the maker note's and its pieces', in order, joined where they meet.
    FKept.push_back({start, start + note->ElementCount()});
    for (const TMakerNotePiece& p : FPieces) FKept.push_back({start + p.From, start + p.From + p.Size});
    std::sort(FKept.begin(), FKept.end());
    std::vector<std::pair<int64_t, int64_t>> joined;
    for (const auto& r : FKept) {
      if (!joined.empty() && r.first <= joined.back().second) joined.back().second = std::max(joined.back().second, r.second);
      else joined.push_back(r);
    }
    FKept = std::move(joined);
  }

  // With kept places around a maker note (a preview may lie behind the pixels), the image data stays
  // where it was wherever it does not meet them, so that the other blocks fill the room in front and a
  // save does not leave a hole the size of the pixels.
  void KeepImageDataInPlace(const std::vector<std::unique_ptr<R>>& rewriters) {
    if (FKept.empty()) return;
    std::vector<R::TImageItem*> items;
    std::function<void(R&)> collect = [&](R& dir) {
      for (auto& t : dir.FTagsToWrite)
        if (auto* sub = dynamic_cast<R::TTiffSubDirToWrite*>(t.get())) collect(*sub->Directory);
      for (auto& item : dir.FImageInfo)
        if (item.ByteCount > 0) items.push_back(&item);
    };
    for (const auto& r : rewriters) collect(*r);
    for (R::TImageItem* item : items) {
      const int64_t from = item->OldOffset, to = from + item->ByteCount;
      auto it = std::upper_bound(FKept.begin(), FKept.end(), from,
                                 [](int64_t at, const std::pair<int64_t, int64_t>& r) { return at < r.second; });
      if (from & 1 || (it != FKept.end() && it->first < to)) continue;  // it meets a kept place: laid out anew
      FKept.insert(it, {from, to});
      item->NewOffset = item->OldOffset;
      FInPlace.insert(item);
    }
  }

  // The kept bytes around a pinned maker note (its own bytes are written with its directory).
  void WritePieces(TStream& out, int64_t base, TStream& input) {
    if (!FPinned) return;
    for (const TMakerNotePiece& p : FPieces) {
      out.SetPosition(base + FPinnedAt + p.From);
      if (p.FromInput) {
        input.SetPosition(FInputNoteAt + p.From);
        out.CopyFrom(input, p.Size);
      } else {
        out.WriteBuffer(p.Bytes.data(), int64_t(p.Bytes.size()));
      }
    }
  }

  void Reset() { FNext = 8; }

  void AssignNewOffsets(R& dir) {
    dir.FNewIFDOffset = Allocate(2 + 12 * int64_t(dir.FTagsToWrite.size()) + 4);
    for (size_t i = 0; i < dir.FTagsToWrite.size(); ++i) {
      auto& tag = *dir.FTagsToWrite[i];
      if (&tag == FPinned) continue;
      if (tag.DataSize() > 4) {
        tag.NewDataOffset = Allocate(tag.DataSize());
      } else {
        tag.NewDataOffset = dir.FNewIFDOffset + 12 * static_cast<uint32_t>(i) + 2 + 8;
        if (auto* sub = dynamic_cast<R::TTiffSubDirToWrite*>(&tag)) AssignNewOffsets(*sub->Directory);
      }
    }
    for (auto& item : dir.FImageInfo)
      if (!FInPlace.count(&item)) item.NewOffset = Allocate(item.ByteCount);
  }

  // Strip or tile offsets stored as SHORT that no longer fit 16 bits are written as LONG; true when
  // one was changed (the layout must then be made again).
  bool PromoteOverflowingOffsets(R& dir) {
    bool changed = false;
    for (auto& t : dir.FTagsToWrite) {
      if (auto* internal = dynamic_cast<R::TInternaTiffTagToWrite*>(t.get());
          internal && internal->Kind == R::itImageOffsets && TiffElementSize(internal->DataType()) == 2) {
        for (size_t i = internal->ImageFirst; i < internal->ImageFirst + internal->ImageCount; ++i)
          if (dir.FImageInfo[i].NewOffset > 0xFFFF) {
            internal->PromoteToLong();
            changed = true;
            break;
          }
      }
      if (auto* sub = dynamic_cast<R::TTiffSubDirToWrite*>(t.get())) changed |= PromoteOverflowingOffsets(*sub->Directory);
    }
    return changed;
  }

  // The end of the laid-out data, a maker note left where it was included.
  int64_t End() const { return FKept.empty() ? FNext : std::max(FNext, FKept.back().second); }

  void WriteDirectory(R& dir, TStream& out, TEndianness order, uint32_t nextIFD, int64_t base) {
    out.SetPosition(base + dir.FNewIFDOffset);
    WriteWord(out, static_cast<uint16_t>(dir.FTagsToWrite.size()), order);
    for (auto& t : dir.FTagsToWrite) {
      WriteWord(out, t->ID(), order);
      WriteWord(out, t->DataType(), order);
      WriteLongInt(out, t->ElementCount(), order);
      if (t->DataSize() > 4) WriteLongWord(out, t->NewDataOffset, order);
      else t->WriteData(out, order);
    }
    WriteLongWord(out, nextIFD, order);
    for (auto& t : dir.FTagsToWrite) {
      if (t->DataSize() > 4) {
        out.SetPosition(base + t->NewDataOffset);
        t->WriteData(out, order);
      } else if (auto* sub = dynamic_cast<R::TTiffSubDirToWrite*>(t.get())) {
        WriteDirectory(*sub->Directory, out, order, 0, base);
      }
    }
    for (auto& item : dir.FImageInfo) {
      if (item.ByteCount == 0) continue;
      TStream& src = dir.FSourceParser->Stream();
      src.SetPosition(dir.FSourceParser->BasePosition() + item.OldOffset);
      out.SetPosition(base + item.NewOffset);
      out.CopyFrom(src, item.ByteCount);
    }
  }

  // Whether the first page's maker note goes back to where an earlier writer took it from (its
  // OffsetSchema, read as the EXIF data object reads it: one 32-bit number, the note staying inside the
  // file); the file is then laid out anew around it.
  static bool MakerNoteGoesBack(R& first, ITiffParser& input) {
    auto* exif = dynamic_cast<R::TTiffSubDirToWrite*>(first.FindTagToWrite(ttExifOffset));
    R::TTagToWrite* note = exif ? exif->Directory->FindTagToWrite(ttMakerNote) : nullptr;
    R::TTagToWrite* schema = exif ? exif->Directory->FindTagToWrite(ttOffsetSchema) : nullptr;
    if (!note || note->OldDataOffset() < 8 || !IsOffsetSchema(schema)) return false;
    const int64_t available = input.Stream().Size() - input.BasePosition();
    return MakerNoteTruePlace(note->OldDataOffset(), 0, note->ElementCount(), ReadOffsetSchema(*schema), available) >= 0;
  }

  // Whether a layout anew would lose bytes an entry reaches: it writes the directories, their values,
  // the image data their entries pair by place and size, and the first page's maker note with what its
  // directories reach; any other entry is written as the number it holds. It loses what a pointer it
  // does not follow reaches (the IFD type, SubIFDs, a pointer back, unpaired image offsets, JPEG
  // tables), and what any LONG that may be a place names outside everything written.
  static bool AnewLayoutLoses(const std::vector<std::unique_ptr<R>>& rewriters, ITiffParser& input,
                              ITiffRewriteCallback* callback);

  // Where the sub-directory an entry points at was read: its own place, or (a section written in its
  // stead) the value of the entry of the same number the file's directory holds.
  static int64_t OldPlaceOf(R& dir, R::TTiffSubDirToWrite& sub) {
    if (auto* found = dynamic_cast<TFoundTiffDirectory*>(sub.Directory->FSource.get())) return found->Offset();
    if (!dir.FSourceParser) return 0;
    for (const TTiffTagInfo& info : dir.FSourceTagInfo)
      if (info.ID == sub.ID() && info.ElementCount == 1 && TiffElementSize(info.DataType) == 4)
        return LoadLongWordValues(*dir.FSourceParser, info)[0];
    return 0;
  }

  static void DropBackPointers(R& dir) {
    std::erase_if(dir.FTagsToWrite, [](const auto& t) {
      auto* internal = dynamic_cast<R::TInternaTiffTagToWrite*>(t.get());
      return internal && internal->BackPointer;
    });
    for (auto& t : dir.FTagsToWrite)
      if (auto* sub = dynamic_cast<R::TTiffSubDirToWrite*>(t.get())) DropBackPointers(*sub->Directory);
  }

private:
  static bool IsOffsetSchema(R::TTagToWrite* schema) {
    return schema && schema->ElementCount() >= 1 && TiffElementSize(schema->DataType()) == 4 &&
           schema->DataType() != tdSingle;
  }

  static int64_t ReadOffsetSchema(R::TTagToWrite& schema) {
    if (auto* ext = dynamic_cast<R::TExternalTiffTagToWrite*>(&schema)) {
      auto& data = ext->Source->Data();
      if (data.Size() < 4) return 0;
      int32_t v;
      std::memcpy(&v, data.Memory(), 4);
      return v;
    }
    if (auto* internal = dynamic_cast<R::TInternaTiffTagToWrite*>(&schema)) {
      std::vector<uint8_t> data(static_cast<size_t>(internal->Info().DataSize()));
      if (data.size() < 4) return 0;
      internal->Parser->LoadTagData(internal->Info(), data.data());
      int32_t v;
      std::memcpy(&v, data.data(), 4);
      return v;
    }
    return 0;
  }

  // The next free room for `size` bytes: blocks are laid back to back from offset 8, around the kept
  // places of a pinned maker note; the running offset never moves backwards.
  uint32_t Allocate(int64_t size) {
    FNext += FNext & 1;  // TIFF offsets fall on word boundaries
    auto it = std::upper_bound(FKept.begin(), FKept.end(), FNext,
                               [](int64_t at, const std::pair<int64_t, int64_t>& r) { return at < r.second; });
    for (; it != FKept.end() && it->first <= FNext + size; ++it) {
      FNext = it->second;
      FNext += FNext & 1;
    }
    const int64_t result = FNext;
    FNext += size;
    // Every offset of a TIFF is 32 bits: refuse a layout that would not fit before writing.
    if (FNext > int64_t{UINT32_MAX}) throw EInvalidTiffData();
    return static_cast<uint32_t>(result);
  }

  R::TTagToWrite* FPinned = nullptr;
  int64_t FPinnedAt = 0;
  int64_t FInputNoteAt = 0;
  std::vector<TMakerNotePiece> FPieces;
  std::vector<std::pair<int64_t, int64_t>> FKept;  // [from, to), sorted, apart
  std::set<const R::TImageItem*> FInPlace;           // image blocks left where they were
  int64_t FNext = 8;
};

namespace {
// LONG entries whose numbers are sizes or counts, not places in the file, and those that hold data
// in LONGs (an IPTC record, as exiftool and Photoshop write it into a TIFF).
bool IsNumberNotPlace(uint16_t id) {
  switch (id) {
    case 254: case 255: case 256: case 257: case 278: case 279: case 322: case 323: case 325: case 514:
    case 34855: case 34864: case 34865: case 34866: case 34867: case 40962: case 40963:
    case ttIPTC:
      return true;
    default:
      return false;
  }
}

// One entry of a directory as it lies in a TIFF block.
struct TRawEntry {
  uint16_t ID = 0, Type = 0;
  uint32_t Count = 0;
  int64_t Field = 0;  // where the entry's 4-byte value field is
  uint32_t Offset = 0;
  int64_t Bytes() const { return int64_t{Count} * TiffElementSize(Type); }
};

// The entries of the directory read at `at` in a TIFF block of `size` bytes at `base` of a stream, and
// the directory's own place [at, end); false when it does not lie whole in the block.
bool ReadRawDirectory(TStream& stream, int64_t base, int64_t size, TEndianness order, int64_t at,
                      std::vector<TRawEntry>& entries, std::pair<int64_t, int64_t>& place) {
  entries.clear();
  uint16_t count = 0;
  if (at < 8 || at + 2 > size) return false;
  stream.SetPosition(base + at);
  if (!ReadWord(stream, order, count) || at + 2 + 12 * int64_t{count} + 4 > size) return false;
  place = {at, at + 2 + 12 * int64_t{count} + 4};
  // The entries in one read, taken apart in the block's byte order.
  std::vector<uint8_t> raw(size_t{count} * 12);
  if (stream.Read(raw.data(), int64_t(raw.size())) != int64_t(raw.size())) return false;
  auto number = [&](size_t from, int width) {
    uint32_t v = 0;
    for (int k = 0; k < width; ++k) v |= uint32_t{raw[from + k]} << (8 * (order == BigEndian ? width - 1 - k : k));
    return v;
  };
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    TRawEntry e;
    e.Field = at + 2 + 12 * int64_t(i) + 8;
    e.ID = static_cast<uint16_t>(number(12 * i, 2));
    e.Type = static_cast<uint16_t>(number(12 * i + 2, 2));
    e.Count = number(12 * i + 4, 4);
    e.Offset = number(12 * i + 8, 4);
    entries.push_back(e);
  }
  return true;
}
// Whether the directory read at `at` in a TIFF block of `size` bytes is cut short by the block's end, or
// holds an entry whose value runs past it: a save would drop or rewrite entries the file still holds.
// A place outside the block names no bytes of it.
bool CutShort(TStream& stream, int64_t base, int64_t size, TEndianness order, int64_t at) {
  if (at < 8 || at >= size) return false;
  std::vector<TRawEntry> entries;
  std::pair<int64_t, int64_t> place;
  if (!ReadRawDirectory(stream, base, size, order, at, entries, place)) return true;
  return std::any_of(entries.begin(), entries.end(),
                     [size](const TRawEntry& e) { return e.Bytes() > 4 && int64_t{e.Offset} + e.Bytes() > size; });
}
}  // namespace

namespace {
// Whether the bytes at `at` read as a directory: entries there, whole in the block with their next
// offset, each of a TIFF type and with its value inside the block.
bool PlausibleDirectory(TStream& stream, int64_t base, int64_t size, TEndianness order, int64_t at) {
  std::vector<TRawEntry> entries;
  std::pair<int64_t, int64_t> place;
  if (!ReadRawDirectory(stream, base, size, order, at, entries, place) || entries.empty()) return false;
  return std::all_of(entries.begin(), entries.end(), [size](const TRawEntry& e) {
    return e.Type >= 1 && e.Type <= 13 && (e.Bytes() <= 4 || (e.Offset >= 8 && int64_t{e.Offset} + e.Bytes() <= size));
  });
}
}  // namespace

void AddDirectoryRooms(TStream& stream, int64_t base, int64_t size, TEndianness order, int64_t at,
                       std::vector<std::pair<int64_t, int64_t>>& rooms, std::set<int64_t>& walked, int depth) {
  std::vector<TRawEntry> entries;
  std::pair<int64_t, int64_t> place;
  if (!ReadRawDirectory(stream, base, size, order, at, entries, place)) return;
  rooms.push_back(place);
  for (const TRawEntry& e : entries)
    if (e.Bytes() > 4) rooms.emplace_back(e.Offset, int64_t{e.Offset} + e.Bytes());
  // The numbers of a SHORT or LONG entry, read where they lie; none when they do not lie in the block.
  auto numbers = [&](const TRawEntry& e) {
    std::vector<int64_t> result;
    const int64_t width = TiffElementSize(e.Type);
    if ((e.Type != 3 && e.Type != 4 && e.Type != 9 && e.Type != 13) || e.Count == 0) return result;
    const int64_t bytes = int64_t{e.Count} * width;
    const int64_t from = bytes > 4 ? int64_t{e.Offset} : e.Field;
    if (from < 0 || from + bytes > size) return result;
    result.reserve(e.Count);
    stream.SetPosition(base + from);
    for (uint32_t i = 0; i < e.Count; ++i) {
      if (width == 2) {
        uint16_t v = 0;
        if (!ReadWord(stream, order, v)) return std::vector<int64_t>{};
        result.push_back(v);
      } else {
        uint32_t v = 0;
        if (!ReadLongWord(stream, order, v)) return std::vector<int64_t>{};
        result.push_back(e.Type == 9 ? int64_t{static_cast<int32_t>(v)} : int64_t{v});
      }
    }
    return result;
  };
  auto find = [&](uint16_t id) -> const TRawEntry* {
    for (const TRawEntry& e : entries)
      if (e.ID == id) return &e;
    return nullptr;
  };
  // The image data an entry pair reaches (strips, tiles, a JPEG picture): each piece by place and size.
  static constexpr std::pair<uint16_t, uint16_t> Pairs[] = {{273, 279}, {324, 325}, {513, 514}};
  for (const auto& [placeID, sizeID] : Pairs) {
    const TRawEntry* place = find(placeID);
    const TRawEntry* length = find(sizeID);
    if (!place || !length) continue;
    const std::vector<int64_t> places = numbers(*place), sizes = numbers(*length);
    for (size_t i = 0; i < places.size() && i < sizes.size(); ++i)
      if (sizes[i] > 0) rooms.emplace_back(places[i], places[i] + sizes[i]);
  }
  // Any other LONG, SLONG or IFD number may be a place in the file: it reaches the byte it names.
  for (const TRawEntry& e : entries) {
    if ((e.Type != 4 && e.Type != 9 && e.Type != 13) || IsNumberNotPlace(e.ID)) continue;
    for (const int64_t v : numbers(e))
      if (v >= 8 && v < size) rooms.emplace_back(v, v + 1);
  }
  // A number that names bytes reading as a directory reaches that directory and what its entries reach
  // (the first numbers of an entry, a few levels deep; the image data is noted by place and size above).
  if (depth >= 4) return;
  for (const TRawEntry& e : entries) {
    if ((e.Type != 4 && e.Type != 9 && e.Type != 13) || IsNumberNotPlace(e.ID)) continue;
    if (std::any_of(std::begin(Pairs), std::end(Pairs), [&](const auto& p) { return p.first == e.ID; })) continue;
    const std::vector<int64_t> places = numbers(e);
    for (size_t i = 0; i < places.size() && i < 16 && walked.size() < 256; ++i) {
      const int64_t v = places[i];
      if (v >= 8 && v < size && !walked.contains(v) && PlausibleDirectory(stream, base, size, order, v)) {
        walked.insert(v);
        AddDirectoryRooms(stream, base, size, order, v, rooms, walked, depth + 1);
      }
    }
  }
}

bool TTiffRewriteLayout::AnewLayoutLoses(const std::vector<std::unique_ptr<R>>& rewriters, ITiffParser& input,
                                         ITiffRewriteCallback* callback) {
  if (callback && callback->MakerNoteReachUnknown()) return true;  // the maker note may reach anything
  TStream& stream = input.Stream();
  const int64_t base = input.BasePosition(), size = stream.Size() - input.BasePosition();
  const TEndianness order = input.Endianness();
  // What the layout writes, where it was read: the header, the directories and their values, the image
  // data, the maker note's surroundings.
  std::vector<std::pair<int64_t, int64_t>> written{{0, 8}};
  std::function<void(R&, int64_t)> collect = [&](R& dir, int64_t at) {
    std::vector<TRawEntry> entries;
    std::pair<int64_t, int64_t> place;
    if (ReadRawDirectory(stream, base, size, order, at, entries, place)) {
      written.push_back(place);
      for (const TRawEntry& e : entries)
        if (e.Bytes() > 4) written.emplace_back(e.Offset, int64_t{e.Offset} + e.Bytes());
    }
    for (const R::TImageItem& item : dir.FImageInfo)
      if (item.ByteCount > 0) written.emplace_back(item.OldOffset, int64_t{item.OldOffset} + item.ByteCount);
    for (auto& t : dir.FTagsToWrite)
      if (auto* sub = dynamic_cast<R::TTiffSubDirToWrite*>(t.get())) collect(*sub->Directory, OldPlaceOf(dir, *sub));
  };
  for (const auto& r : rewriters) {
    auto* found = dynamic_cast<TFoundTiffDirectory*>(r->FSource.get());
    collect(*r, found ? found->Offset() : 0);
  }
  auto* exif = dynamic_cast<R::TTiffSubDirToWrite*>(rewriters.front()->FindTagToWrite(ttExifOffset));
  if (R::TTagToWrite* note = exif ? exif->Directory->FindTagToWrite(ttMakerNote) : nullptr) {
    std::vector<TMakerNotePiece> pieces;
    if (callback && callback->MakerNotePieces(stream, base + note->OldDataOffset(), pieces))
      for (const TMakerNotePiece& p : pieces)
        written.emplace_back(note->OldDataOffset() + p.From, note->OldDataOffset() + p.From + p.Size);
  }
  std::sort(written.begin(), written.end());
  auto stray = [&](int64_t v) {
    if (v < 8 || v >= size) return false;
    const auto end = std::upper_bound(written.begin(), written.end(), std::pair<int64_t, int64_t>{v, INT64_MAX});
    return std::none_of(written.begin(), end, [v](const auto& w) { return v < w.second; });
  };
  std::function<bool(R&)> loses = [&](R& dir) {
    for (auto& t : dir.FTagsToWrite) {
      if (auto* sub = dynamic_cast<R::TTiffSubDirToWrite*>(t.get())) {
        if (loses(*sub->Directory)) return true;
        continue;
      }
      auto* internal = dynamic_cast<R::TInternaTiffTagToWrite*>(t.get());
      if (internal && internal->BackPointer) return true;        // dropped
      if (internal && internal->Kind != R::itNormal) continue;   // image data, written
      const TTiffTagID id = t->ID();
      const uint16_t type = t->DataType();
      bool pointer = type == tdSubDirectory;
      switch (id) {
        case ttSubIFDs: case ttExifOffset: case ttGPSOffset: case ttInteropOffset:
        case ttStripOffsets: case ttTileOffsets: case 288 /* FreeOffsets */: case ttJPEGInterchangeFormat:
        case 519: case 520: case 521: /* JPEG Q, DC and AC tables */
          pointer = true;
          break;
        default:
          break;
      }
      if (!pointer && ((type != tdLongWord && type != tdLongInt) || IsNumberNotPlace(id))) continue;
      if (type != tdWord && type != tdLongWord && type != tdLongInt && type != tdSubDirectory) continue;
      rtl::TMemoryStream value;
      t->WriteData(value, order);
      value.SetPosition(0);
      for (int32_t i = 0; i < t->ElementCount(); ++i) {
        int64_t v = 0;
        if (type == tdWord) {
          uint16_t w = 0;
          if (!ReadWord(value, order, w)) break;
          v = w;
        } else {
          uint32_t l = 0;
          if (!ReadLongWord(value, order, l)) break;
          v = type == tdLongInt ? int64_t{static_cast<int32_t>(l)} : int64_t{l};
        }
        if (pointer ? v >= 8 && v < size : stray(v)) return true;
      }
    }
    return false;
  };
  for (const auto& r : rewriters)
    if (loses(*r)) return true;
  return false;
}

bool IsOwnRoom(const std::vector<std::pair<int64_t, int64_t>>& rooms, int64_t from, int64_t size) {
  return IsOwnRoomUpTo(rooms, from, size, from + size);
}

bool IsOwnRoomUpTo(const std::vector<std::pair<int64_t, int64_t>>& rooms, int64_t from, int64_t size, int64_t end) {
  int meets = 0;
  bool own = false;
  for (const auto& [a, b] : rooms) {
    if (a < end && from < b) ++meets;
    own = own || (a == from && b == from + size);
  }
  return own && meets == 1;
}

int64_t MakerNoteTruePlace(int64_t at, int64_t lowest, int64_t highest, int64_t schema, int64_t blockSize) {
  const int64_t back = at - schema;
  return schema != 0 && back + lowest >= 8 && back + highest <= blockSize ? back : -1;
}

// The layout that keeps every byte of the input where it was: the output is the input, with the
// directories whose entries changed written over their old place when they fit there (else behind
// the input), and the values that changed behind the input.
class TTiffKeepLayout {
public:
  using R = TTiffDirectoryRewriter;

  TTiffKeepLayout(ITiffParser& input, ITiffRewriteCallback* callback)
      : FInput(input.Stream()), FBase(input.BasePosition()), FSize(FInput.Size() - input.BasePosition()),
        FOrder(input.Endianness()), FCallback(callback), FEnd(FSize),
        FOverOld(!(callback && callback->MakerNoteReachUnknown())) {}

  // Places a directory read at `oldAt` (0: none) and what it holds; answers where it is.
  int64_t Place(R& dir, int64_t oldAt, int64_t next) {
    for (auto& item : dir.FImageInfo) item.NewOffset = item.OldOffset;  // the image data stays
    // A directory that no longer fits its old place takes its new one before its values, so that a
    // value added behind it ends the file and may grow there at a later save.
    const TOld was = Old(oldAt);
    const int64_t count = int64_t(dir.FTagsToWrite.size());
    const int64_t movedTo = was.Count < count ? Append(Bytes(static_cast<size_t>(2 + 12 * count + 4), 0)) : -1;
    for (size_t i = 0; i < dir.FTagsToWrite.size(); ++i) {
      R::TTagToWrite& tag = *dir.FTagsToWrite[i];
      if (auto* sub = dynamic_cast<R::TTiffSubDirToWrite*>(&tag)) {
        const int64_t subAt = TTiffRewriteLayout::OldPlaceOf(dir, *sub);
        sub->Directory->FNewIFDOffset = static_cast<uint32_t>(Place(*sub->Directory, subAt, Old(subAt).Next));
        continue;
      }
      if (tag.DataSize() <= 4) continue;
      if (dynamic_cast<R::TInternaTiffTagToWrite*>(&tag)) {
        tag.NewDataOffset = tag.OldDataOffset();  // a copy of the file's entry: its value is where it was
        continue;
      }
      rtl::TMemoryStream value;
      tag.WriteData(value, FOrder);
      const int64_t was = tag.OldDataOffset();
      if (SameAsInput(was, value)) {
        tag.NewDataOffset = static_cast<uint32_t>(was);
      } else if (tag.ID() == ttMakerNote && InInput(was, tag.DataSize()) && value.Size() <= OldEntry(oldAt, tag.ID()).second) {
        // An edited maker note over its own place, zeros where it shrank: what it reaches stays around it.
        FPatches.push_back({was, Bytes(static_cast<size_t>(std::min(OldEntry(oldAt, tag.ID()).second, FSize - was)), 0)});
        FPatches.push_back({was, BytesOf(value)});
        tag.NewDataOffset = static_cast<uint32_t>(was);
      } else if (const auto [room, size] = OldEntry(oldAt, tag.ID());
                 FOverOld && tag.ID() != ttMakerNote && size > 4 && value.Size() <= size &&
                 InInput(room, size) && IsOwnRoom(FRooms, room, size)) {
        // Over the old value's room, which nothing else of the file lies in, zeros where it shrank; an
        // XMP packet fills it with its padding, so that its entry keeps the whole room to grow back in.
        Bytes bytes = BytesOf(value);
        auto* external = dynamic_cast<R::TExternalTiffTagToWrite*>(&tag);
        if (external && tag.ID() == ttXMP && TiffElementSize(tag.DataType()) == 1 && PadXMPPacket(bytes, size))
          external->CountAsFilledOut(static_cast<int32_t>(size));
        FPatches.push_back({room, Bytes(static_cast<size_t>(size), 0)});
        FPatches.push_back({room, std::move(bytes)});
        tag.NewDataOffset = static_cast<uint32_t>(room);
      } else if (const auto [room, size] = OldEntry(oldAt, tag.ID());
                 FOverOld && tag.ID() != ttMakerNote && size > 4 && EndsInput(room, size)) {
        // The old value's room ends the file, with nothing but zeros behind it: it grows there.
        FEnd = room;
        tag.NewDataOffset = static_cast<uint32_t>(Append(BytesOf(value)));
      } else {
        std::vector<TMakerNotePiece> pieces;
        if (tag.ID() == ttMakerNote && FCallback && FCallback->MakerNotePieces(FInput, FBase + was, pieces))
          throw EMakerNoteDataNotKept();  // it moves, and what it reaches would not move with it
        tag.NewDataOffset = static_cast<uint32_t>(Append(BytesOf(value)));
      }
    }
    rtl::TMemoryStream d;
    WriteWord(d, static_cast<uint16_t>(dir.FTagsToWrite.size()), FOrder);
    for (auto& t : dir.FTagsToWrite) {
      WriteWord(d, t->ID(), FOrder);
      WriteWord(d, t->DataType(), FOrder);
      WriteLongInt(d, t->ElementCount(), FOrder);
      if (t->DataSize() > 4) WriteLongWord(d, t->NewDataOffset, FOrder);
      else t->WriteData(d, FOrder);
    }
    WriteLongWord(d, static_cast<uint32_t>(next), FOrder);
    if (movedTo >= 0) {
      FPatches.push_back({movedTo, BytesOf(d)});
      return movedTo;
    }
    if (SameAsInput(oldAt, d)) return oldAt;
    if (!FOverOld) return Append(BytesOf(d));
    FPatches.push_back({oldAt, BytesOf(d)});
    return oldAt;
  }

  struct TOld {
    int64_t Count = -1, Next = 0;
  };
  // The entry count and next-directory offset of the directory read at `at`, when it is whole.
  TOld Old(int64_t at) {
    TOld d;
    uint16_t count = 0;
    uint32_t next = 0;
    if (!InInput(at, 2)) return d;
    FInput.SetPosition(FBase + at);
    if (!ReadWord(FInput, FOrder, count) || !InInput(at, 2 + 12 * int64_t{count} + 4)) return d;
    FInput.SetPosition(FBase + at + 2 + 12 * int64_t{count});
    if (!ReadLongWord(FInput, FOrder, next)) return d;
    d.Count = count;
    d.Next = next;
    return d;
  }

  void SetFirst(int64_t at) {
    rtl::TMemoryStream h;
    WriteTiffFileHeader(h, FOrder, static_cast<uint32_t>(at));
    FPatches.push_back({0, BytesOf(h)});
  }

  void Write(TStream& out) {
    const int64_t base = out.Position();
    FInput.SetPosition(FBase);
    out.CopyFrom(FInput, FSize);
    for (const auto& [at, bytes] : FPatches) {
      out.SetPosition(base + at);
      out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    }
    out.SetPosition(base + FEnd);
  }

private:
  using Bytes = std::vector<uint8_t>;
  // Pads an XMP packet to `size` bytes with the whitespace the XMP packet format keeps for editing in
  // place (spaces, a newline every 100 bytes) in front of its trailer; false when it has none.
  static bool PadXMPPacket(Bytes& packet, int64_t size) {
    static const std::string_view trailer = "<?xpacket end=";
    if (size < int64_t(packet.size()) || size > INT32_MAX) return false;
    const auto at = std::find_end(packet.begin(), packet.end(), trailer.begin(), trailer.end());
    if (at == packet.end()) return false;
    Bytes padding(static_cast<size_t>(size) - packet.size(), ' ');
    for (size_t i = 99; i < padding.size(); i += 100) padding[i] = '\n';
    packet.insert(at, padding.begin(), padding.end());
    return true;
  }
  static Bytes BytesOf(rtl::TMemoryStream& m) {
    const auto* p = static_cast<const uint8_t*>(m.Memory());
    return std::vector<uint8_t>(p, p + m.Size());
  }
  bool InInput(int64_t at, int64_t n) const { return at >= 8 && n >= 0 && at + n <= FSize; }
  bool SameAsInput(int64_t at, rtl::TMemoryStream& m) {
    if (!InInput(at, m.Size())) return false;
    std::vector<uint8_t> there(static_cast<size_t>(m.Size()));
    FInput.SetPosition(FBase + at);
    return FInput.Read(there.data(), m.Size()) == m.Size() &&
           std::memcmp(there.data(), m.Memory(), there.size()) == 0;
  }
  // Whether [at, at + n) is a value's own room, followed by nothing else of the file but zeros, and
  // nothing has been added behind the file yet.
  bool EndsInput(int64_t at, int64_t n) {
    if (FEnd != FSize || !InInput(at, n) || !IsOwnRoomUpTo(FRooms, at, n, FSize)) return false;
    FInput.SetPosition(FBase + at + n);
    uint8_t chunk[4096];
    for (int64_t left = FSize - at - n; left > 0;) {
      const int64_t step = std::min<int64_t>(left, sizeof chunk);
      if (FInput.Read(chunk, step) != step || !std::all_of(chunk, chunk + step, [](uint8_t b) { return b == 0; }))
        return false;
      left -= step;
    }
    return true;
  }
  // Where the value of entry `id` in the directory read at `at` was, and its size ({0, 0} when there is none).
  std::pair<int64_t, int64_t> OldEntry(int64_t at, TTiffTagID id) {
    const TOld d = Old(at);
    for (int64_t i = 0; i < d.Count; ++i) {
      uint16_t entryID = 0, type = 0;
      uint32_t count = 0, offset = 0;
      FInput.SetPosition(FBase + at + 2 + 12 * i);
      if (!ReadWord(FInput, FOrder, entryID) || !ReadWord(FInput, FOrder, type) ||
          !ReadLongWord(FInput, FOrder, count) || !ReadLongWord(FInput, FOrder, offset))
        return {0, 0};
      if (entryID == id) return {offset, int64_t{count} * TiffElementSize(type)};
    }
    return {0, 0};
  }

public:
  // Notes the places of the directories read and of their values, through the sub-directories.
  void NoteWalked(R& dir, int64_t oldAt) {
    if (oldAt) FWalked.insert(oldAt);
    for (auto& t : dir.FTagsToWrite)
      if (auto* sub = dynamic_cast<R::TTiffSubDirToWrite*>(t.get()))
        NoteWalked(*sub->Directory, TTiffRewriteLayout::OldPlaceOf(dir, *sub));
  }
  void CollectRooms(R& dir, int64_t oldAt) {
    AddDirectoryRooms(FInput, FBase, FSize, FOrder, oldAt, FRooms, FWalked);
    for (auto& t : dir.FTagsToWrite)
      if (auto* sub = dynamic_cast<R::TTiffSubDirToWrite*>(t.get()))
        CollectRooms(*sub->Directory, TTiffRewriteLayout::OldPlaceOf(dir, *sub));
  }
  // Notes the places the first page's maker note reaches outside itself (a value, a sub-directory, a
  // preview): no other value goes over them.
  void CollectMakerNoteRooms(R& first) {
    if (!FOverOld) return;  // nothing goes over an old place but the maker note's own
    auto* exif = dynamic_cast<R::TTiffSubDirToWrite*>(first.FindTagToWrite(ttExifOffset));
    R::TTagToWrite* note = exif ? exif->Directory->FindTagToWrite(ttMakerNote) : nullptr;
    std::vector<TMakerNotePiece> pieces;
    if (!note || !FCallback || !FCallback->MakerNotePieces(FInput, FBase + note->OldDataOffset(), pieces)) return;
    const int64_t at = note->OldDataOffset();
    for (const TMakerNotePiece& p : pieces) FRooms.emplace_back(at + p.From, at + p.From + p.Size);
  }

private:
  int64_t Append(Bytes bytes) {
    if (FEnd & 1) FPatches.push_back({FEnd++, Bytes(1, 0)});  // values start on word boundaries
    const int64_t at = FEnd;
    FEnd += int64_t(bytes.size());
    if (FEnd > int64_t{UINT32_MAX}) throw EInvalidTiffData();
    FPatches.push_back({at, std::move(bytes)});
    return at;
  }
  TStream& FInput;
  int64_t FBase, FSize;
  TEndianness FOrder;
  ITiffRewriteCallback* FCallback;
  int64_t FEnd;
  std::vector<std::pair<int64_t, Bytes>> FPatches;  // in the order written
  std::vector<std::pair<int64_t, int64_t>> FRooms;
  std::set<int64_t> FWalked;  // the directories whose rooms are noted, or are to be
  // Whether a changed value or directory may go over its old place: not where the maker note may reach
  // any byte of the file (its walk was cut short); all that changed then goes behind the input.
  bool FOverOld;
};

void WriteTiffFileHeader(TStream& stream, TEndianness endianness, uint32_t firstIFDOffset) {
  const char* mark = endianness == BigEndian ? "MM" : "II";
  stream.WriteBuffer(mark, 2);
  WriteWord(stream, 42, endianness);
  WriteLongWord(stream, firstIFDOffset, endianness);
}

namespace {
// A save of a TIFF cut short (a copy that stopped, a download that broke off) is refused before anything
// is written, where a directory of its chain is cut or an entry's value runs past the end: its entries
// are bytes the file reaches, which the save would drop or rewrite.
void RefuseCutShort(ITiffParser& input) {
  TStream& stream = input.Stream();
  const int64_t base = input.BasePosition(), size = stream.Size() - input.BasePosition();
  const TEndianness order = input.Endianness();
  uint32_t at = 0;
  stream.SetPosition(base + 4);
  if (size < 8 || !ReadLongWord(stream, order, at)) return;
  std::set<int64_t> seen;
  while (at >= 8 && at < size && seen.insert(at).second && seen.size() <= 1024) {
    if (CutShort(stream, base, size, order, at)) throw EExifDirectoriesNotKept();
    uint16_t count = 0;
    stream.SetPosition(base + at);
    if (!ReadWord(stream, order, count)) return;
    stream.SetPosition(base + at + 2 + 12 * int64_t{count});
    if (!ReadLongWord(stream, order, at)) return;
  }
}
}  // namespace

void RewriteTiffStream(TStream& inStream, TStream& outStream, ITiffRewriteCallback* callback, bool keepBytes) {
  const int64_t base = outStream.Position();
  auto parser = OpenTiffParser(&inStream, soReference);
  const TEndianness order = parser->Endianness();
  RefuseCutShort(*parser);

  auto context = std::make_shared<TTiffDirectoryRewriter::TContext>();
  std::vector<std::unique_ptr<TTiffDirectoryRewriter>> rewriters;
  auto chain = parser->GetEnumerator();
  while (chain.MoveNext()) {
    auto rewriter = std::make_unique<TTiffDirectoryRewriter>(chain.Current(), callback, context, 0);
    if (rewriter->RewriteSource()) rewriters.push_back(std::move(rewriter));
  }
  if (rewriters.empty()) {
    WriteTiffFileHeader(outStream, order, 0);
    return;
  }
  // The sub-directories the save walks, as the file holds them.
  std::function<void(TTiffDirectoryRewriter&)> refuseCutSubs = [&](TTiffDirectoryRewriter& dir) {
    for (const auto& t : dir.TagsToWrite())
      if (auto* sub = dynamic_cast<TTiffDirectoryRewriter::TTiffSubDirToWrite*>(t.get())) {
        if (CutShort(inStream, parser->BasePosition(), inStream.Size() - parser->BasePosition(), order,
                     TTiffRewriteLayout::OldPlaceOf(dir, *sub)))
          throw EExifDirectoriesNotKept();
        refuseCutSubs(*sub->Directory);
      }
  };
  for (auto& r : rewriters) refuseCutSubs(*r);

  // The bytes are kept unless the first page's maker note goes back to where its offsets were written
  // for and the layout anew that puts it there loses nothing; else the note stays with its OffsetSchema.
  if (keepBytes && !(TTiffRewriteLayout::MakerNoteGoesBack(*rewriters.front(), *parser) &&
                     !TTiffRewriteLayout::AnewLayoutLoses(rewriters, *parser, callback))) {
    TTiffKeepLayout keep(*parser, callback);
    auto oldPlace = [](TTiffDirectoryRewriter& r) -> int64_t {
      auto* found = dynamic_cast<TFoundTiffDirectory*>(r.Source().get());
      return found ? found->Offset() : 0;
    };
    for (auto& r : rewriters) keep.NoteWalked(*r, oldPlace(*r));
    for (auto& r : rewriters) keep.CollectRooms(*r, oldPlace(*r));
    keep.CollectMakerNoteRooms(*rewriters.front());
    // From the last directory of the chain to the first, each pointing at the next as placed.
    int64_t next = -1;
    for (size_t i = rewriters.size(); i-- > 0;) {
      auto* found = dynamic_cast<TFoundTiffDirectory*>(rewriters[i]->Source().get());
      const int64_t oldAt = found ? found->Offset() : 0;
      next = keep.Place(*rewriters[i], oldAt, next < 0 ? std::max<int64_t>(0, keep.Old(oldAt).Next) : next);
    }
    keep.SetFirst(next);
    keep.Write(outStream);
    return;
  }
  for (auto& r : rewriters) TTiffRewriteLayout::DropBackPointers(*r);

  // Only the first page's maker note is kept where its offsets stay true; another one's offsets would
  // point at whatever the rewrite puts where it was.
  std::function<bool(TTiffDirectoryRewriter&, bool, bool)> otherNote = [&](TTiffDirectoryRewriter& dir,
                                                                          bool firstExif, bool firstPage) {
    for (const auto& t : dir.TagsToWrite()) {
      if (t->ID() == ttMakerNote && t->ElementCount() > 4 && !firstExif) return true;
      if (auto* sub = dynamic_cast<TTiffDirectoryRewriter::TTiffSubDirToWrite*>(t.get());
          sub && otherNote(*sub->Directory, firstPage && sub->ID() == ttExifOffset, false))
        return true;
    }
    return false;
  };
  for (size_t i = 0; i < rewriters.size(); ++i)
    if (otherNote(*rewriters[i], false, i == 0))
      throw EExifDirectoriesNotKept();

  TTiffRewriteLayout layout;
  layout.FindPinnedMakerNote(*rewriters.front(), *parser, callback);
  layout.KeepImageDataInPlace(rewriters);
  for (int pass = 0; pass < 2; ++pass) {
    layout.Reset();
    for (auto& r : rewriters) layout.AssignNewOffsets(*r);
    bool promoted = false;
    for (auto& r : rewriters) promoted |= layout.PromoteOverflowingOffsets(*r);
    if (!promoted) break;
  }

  const int64_t end = base + layout.End();
  WriteTiffFileHeader(outStream, order, rewriters.front()->NewIFDOffset());
  if (outStream.Size() < end) outStream.SetSize(end);
  layout.WritePieces(outStream, base, inStream);
  for (size_t i = 0; i < rewriters.size(); ++i) {
    const uint32_t next = i + 1 < rewriters.size() ? rewriters[i + 1]->NewIFDOffset() : 0;
    layout.WriteDirectory(*rewriters[i], outStream, order, next, base);
  }
  outStream.SetPosition(end);
}

// ---------------------------------------------------------------------------------------------
void TSimpleTiffRewriteCallbackImpl::AddTagsToWrite(TTiffDirectoryRewriter& sender) {
  auto source = sender.Source();
  if (!source || source->Parent() || source->Index() != 0) return;
  if (Owner && !Owner->Empty()) sender.AddTag(FMetadataTagID, Owner, tdUndefined);
}

bool TSimpleTiffRewriteCallbackImpl::MakerNotePieces(TStream&, int64_t, std::vector<TMakerNotePiece>& pieces) {
  if (KeptMakerNote.Unknown) throw EMakerNoteDataNotKept();
  if (!KeptMakerNote.Found) return false;
  pieces = KeptMakerNote.Pieces;
  return true;
}

void TSimpleTiffRewriteCallbackImpl::FilterSourceTag(ITiffDirectory& source, TTiffTagID id, uint16_t, bool& writeTag) {
  if (id == FMetadataTagID && !source.Parent()) writeTag = false;
}

}  // namespace pictures
