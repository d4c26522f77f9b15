// The option, vendor, audio attribute, tag size and audio format exports of libArdune. Without a
// handle the option exports act on the library-wide defaults that new handles copy.
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "capi/Ardune.h"
#include "capi/ArduneInternal.hpp"
#include "tags/id3/ReadMemoryStream.hpp"

using namespace capi;
using tags::model::TTags;
namespace fmt = tags::formats;
namespace id3 = tags::id3;
namespace model = tags::model;

// These sizes are the binary contract with callers, because Attributes copies each structure byte
// for byte into the caller's buffer. A field that is added, reordered with different padding or
// changed in width stops the build here instead of shifting what a caller reads. The 61 bytes of
// the Musepack structure are an odd number although it holds pointers, so it must stay packed,
// without padding.
static_assert(sizeof(VarnelAttributesGeneral) == 32 && sizeof(VarnelAttributesFlac) == 48 &&
              sizeof(VarnelAttributesWAV) == 72 && sizeof(VarnelAttributesMP4) == 24 &&
              sizeof(VarnelAttributesOpus) == 44 && sizeof(VarnelAttributesVorbis) == 48 &&
              sizeof(VarnelAttributesMPEG) == 88 && sizeof(VarnelAttributesDSF) == 48 &&
              sizeof(VarnelAttributesAIFF) == 44 && sizeof(VarnelAttributesDFF) == 68 &&
              sizeof(VarnelAttributesWavPack) == 76 && sizeof(VarnelAttributesMusepack) == 61);

namespace {

// Success has every bit set, so a caller must test the result for nonzero and not compare it with
// 1.
constexpr int32_t kTrue = -1;
constexpr int32_t kFalse = 0;

// A handle is the address of the TTags object itself. Nothing is checked here, so each export
// tests for null before it uses the result.
TTags* Tags(VarnelHandle handle) { return reinterpret_cast<TTags*>(handle); }

// Compares plain numbers, so a tag type from a caller that lies outside the enumeration matches
// nothing and needs no range check first.
bool Is(int32_t tagType, std::initializer_list<model::TTagType> types) {
  for (model::TTagType t : types)
    if (tagType == int32_t(t)) return true;
  return false;
}

// The one-byte flag of an option: the low 8 bits of the value.
uint8_t FlagByte(int32_t value) { return uint8_t(value & 0xFF); }

// Hands the library-wide default an option stands for to `use`; false when the option has none.
template <class F>
bool WithDefault(int32_t option, F&& use) {
  // The settings differ in type, the padding being an atomic 32-bit number and the others flags,
  // so `use` has to be generic and is compiled once for each type. For an unknown option `use` is
  // not called, which leaves the defaults as they were.
  switch (option) {
    case VARNEL_OPT_PADDING: use(model::DefaultPaddingSizeToWrite); return true;
    case VARNEL_OPT_OGG_PARSE_PLAY_TIME: use(model::DefaultOggParsePlayTime); return true;
    case VARNEL_OPT_ID3V2_PARSE_AUDIO_ATTRIBUTES: use(id3::ID3v2DefaultParseAudioAttributes); return true;
    case VARNEL_OPT_MP4_KEEP_PADDING: use(model::DefaultMP4KeepPadding); return true;
    case VARNEL_OPT_PARSE_WAVPACK_ATTRIBUTES: use(model::DefaultParseWavPackAudioAttributes); return true;
    case VARNEL_OPT_PARSE_MUSEPACK_ATTRIBUTES: use(model::DefaultParseMusePackAudioAttributes); return true;
    case VARNEL_OPT_OGG_DEEP_OPUS_BITRATE_SCAN: use(fmt::DefaultDeepOpusBitRateScan); return true;
    case VARNEL_OPT_PARSE_COVER_ARTS: use(model::DefaultParseCoverArts); return true;
    case VARNEL_OPT_PARSE_AUDIO_ATTRIBUTES: use(model::DefaultParseAudioAttributes); return true;
  }
  return false;
}

// The padding size takes the whole value, a flag its low byte.
void StoreDefault(std::atomic<uint32_t>& setting, int32_t value) { setting = uint32_t(value); }
// The plain overload above wins for the padding because it matches that type exactly without a
// template; other settings land here. A new numeric default would need its own overload, or it
// would be stored as 0 or 1.
template <class Flag>
void StoreDefault(Flag& setting, int32_t value) {
  // Only the low byte counts: 1 and -1 (low byte 255) turn the flag on, while 256 (low byte 0)
  // turns it off.
  setting = FlagByte(value) != 0;
}
// The counterpart of the overload pair for storing: the padding is returned as a number, while the
// template below turns a flag into 1 or 0.
int32_t LoadDefault(const std::atomic<uint32_t>& setting) { return int32_t(setting.load()); }
template <class Flag>
int32_t LoadDefault(const Flag& setting) {
  return setting ? 1 : 0;
}

// The result tells whether the option has a library-wide default, not whether the value changed.
bool SetDefault(int32_t option, int32_t value) {
  return WithDefault(option, [&](auto& setting) { StoreDefault(setting, value); });
}

// An option without a default leaves the 0 in place, so it reads like a flag that is off.
int32_t GetDefault(int32_t option) {
  int32_t value = 0;
  WithDefault(option, [&](const auto& setting) { value = LoadDefault(setting); });
  return value;
}

// The flag fields a handle's option reaches for a tag type; empty when none.
std::vector<bool*> FlagFields(TTags& tags, int32_t option, int32_t tagType) {
  using model::ttAutomatic, model::ttID3v2, model::ttMP4, model::ttOpusVorbis;
  // The pointers lead into the handle's own objects and must be used at once, not stored. A pair
  // of option and tag type that has no field breaks out to the empty list, which SetOption reports
  // as failure and GetOption reads as 0.
  switch (option) {
    case VARNEL_OPT_OGG_PARSE_PLAY_TIME:
      if (Is(tagType, {ttAutomatic, ttOpusVorbis})) return {&tags.OggVorbisAndOpusTag->ParsePlayTime};
      break;
    case VARNEL_OPT_ID3V2_PARSE_AUDIO_ATTRIBUTES:
      if (Is(tagType, {ttAutomatic, ttID3v2})) return {&tags.ID3v2Tag->ParseAudioAttributes};
      break;
    case VARNEL_OPT_MP4_KEEP_PADDING:
      // The automatic type is not accepted for this option, although the field belongs to the
      // handle and not to the MP4 tag.
      if (tagType == ttMP4) return {&tags.MP4KeepPadding};
      break;
    case VARNEL_OPT_PARSE_WAVPACK_ATTRIBUTES:
      if (tagType == ttAutomatic) return {&tags.ParseWavPackAudioAttributes};
      break;
    case VARNEL_OPT_PARSE_MUSEPACK_ATTRIBUTES:
      if (tagType == ttAutomatic) return {&tags.ParseMusePackAudioAttributes};
      break;
    case VARNEL_OPT_OGG_DEEP_OPUS_BITRATE_SCAN:
      if (Is(tagType, {ttAutomatic, ttOpusVorbis})) return {&tags.OggVorbisAndOpusTag->DeepOpusBitRateScan};
      break;
    case VARNEL_OPT_PARSE_COVER_ARTS:
      // The automatic type reaches the handle's own flag and leaves those of the ID3v2 and MP4
      // tags alone; they are set by naming their type.
      if (tagType == ttAutomatic) return {&tags.ParseCoverArts};
      if (tagType == ttID3v2) return {&tags.ID3v2Tag->ParseCoverArts};
      if (tagType == ttMP4) return {&tags.MP4Tag->ParseCoverArts};
      break;
    case VARNEL_OPT_PARSE_AUDIO_ATTRIBUTES:
      if (tagType == ttAutomatic) return {&tags.ParseAudioAttributes};
      // This is the same field that VARNEL_OPT_ID3V2_PARSE_AUDIO_ATTRIBUTES reaches, so the later
      // write through either option wins.
      if (tagType == ttID3v2) return {&tags.ID3v2Tag->ParseAudioAttributes};
      break;
  }
  return {};
}

// Hands each padding size a tag type reaches to `use` (all four for the automatic type); false when
// it reaches none.
template <class F>
bool WithPadding(TTags& tags, int32_t tagType, F&& use) {
  // With the automatic type the four conditions below all hold and `use` runs four times, in the
  // order FLAC, ID3v2, MP4, Ogg. A named type passes at most one of them. `any` records that at
  // least one matched, which becomes the result of the set call.
  const bool all = tagType == model::ttAutomatic;
  bool any = false;
  if (all || tagType == model::ttFlac) use(tags.FlacTag->PaddingSizeToWrite), any = true;
  if (all || tagType == model::ttID3v2) use(tags.ID3v2Tag->PaddingToWrite), any = true;
  if (all || tagType == model::ttMP4) use(tags.MP4Tag->PaddingToWrite), any = true;
  if (all || tagType == model::ttOpusVorbis) use(tags.OggVorbisAndOpusTag->PaddingSizeToWrite), any = true;
  return any;
}

bool SetOption(TTags& tags, int32_t option, int32_t value, int32_t tagType) {
  if (option == VARNEL_OPT_PADDING)
    return WithPadding(tags, tagType, [&](auto& padding) {
      // Converts to the field's own type, since the lambda is compiled for each padding field and
      // these need not share one type. The reference has to be stripped because `padding` is bound
      // by reference to write into the tag.
      padding = static_cast<std::remove_reference_t<decltype(padding)>>(value);
    });
  // The other options are flags. No field for this pair means that nothing was written and the
  // call reports false.
  const std::vector<bool*> fields = FlagFields(tags, option, tagType);
  for (bool* field : fields) *field = FlagByte(value) != 0;
  return !fields.empty();
}

int32_t GetOption(TTags& tags, int32_t option, int32_t tagType) {
  if (option == VARNEL_OPT_PADDING) {
    // The automatic type stands for four sizes and answers none of them.
    int32_t padding = 0;
    if (tagType != model::ttAutomatic) WithPadding(tags, tagType, [&](auto size) { padding = int32_t(size); });
    return padding;
  }
  const std::vector<bool*> fields = FlagFields(tags, option, tagType);
  // The emptiness test must come first, as front() of an empty vector is undefined. A missing
  // field and a flag that is off both give 0.
  return !fields.empty() && *fields.front() ? 1 : 0;
}

// Each case fills a zeroed local structure and copies it out in one step at the end. An exception
// on the way, for example while a text is pinned, therefore leaves the caller's buffer as it was,
// and the buffer needs no particular alignment. It must have room for the structure of the kind
// asked for. An unknown kind writes nothing.
void Attributes(TTags& tags, int32_t kind, void* out) {
  switch (kind) {
    case VARNEL_ATTRIBUTES_GENERAL: {
      const model::TSourceAudioAttributes& a = *tags.SourceAudioAttributes;
      VarnelAttributesGeneral r{};
      r.Channels = a.GetChannels();
      r.SamplesPerSec = a.GetSamplesPerSec();
      r.BitsPerSample = a.GetBitsPerSample();
      r.PlayTime = a.GetPlayTime();
      r.SampleCount = a.GetSampleCount();
      r.BitRate = a.GetBitRate();
      std::memcpy(out, &r, sizeof r);
      return;
    }
    case VARNEL_ATTRIBUTES_FLAC: {
      const fmt::TFlacTag& f = *tags.FlacTag;
      VarnelAttributesFlac r{};
      r.Channels = f.Channels();
      r.SampleRate = uint32_t(f.SampleRate());
      r.BitsPerSample = f.BitsPerSample();
      r.Samples = f.SampleCount();
      r.PlayTime = f.Playtime();
      r.Ratio = f.Ratio();
      // The channel mode comes back from a method call as a text, so the caller gets the handle's
      // pinned copy, whose characters outlive this call. Asking again for an equal text finds the
      // same copy instead of adding one.
      r.ChannelMode = Pin(tags, f.ChannelMode());
      r.Bitrate = f.Bitrate();
      std::memcpy(out, &r, sizeof r);
      return;
    }
    case VARNEL_ATTRIBUTES_MPEG: {
      const id3::TMPEGHeader& m = tags.ID3v2Tag->MPEGInfo;
      // Flags in this structure follow the convention of kTrue and kFalse, -1 and 0, and not the 1
      // and 0 that the option getters return.
      const auto b = [](bool v) { return v ? -1 : 0; };
      VarnelAttributesMPEG r{};
      r.Position = m.Position;
      r.Header = m.Header;
      r.FrameSize = m.FrameSize;
      r.Version = int32_t(m.Version);
      r.Layer = int32_t(m.Layer);
      r.CRC = b(m.CRC);
      r.BitRate = m.BitRate;
      r.SampleRate = m.SampleRate;
      r.Padding = b(m.Padding);
      r.Private = b(m._Private);
      r.ChannelMode = int32_t(m.ChannelMode);
      r.ModeExtension = int32_t(m.ModeExtension);
      r.Copyrighted = b(m.Copyrighted);
      r.Original = b(m.Original);
      r.Emphasis = int32_t(m.Emphasis);
      r.VBR = b(m.VBR);
      r.FrameCount = m.FrameCount;
      r.Quality = m.Quality;
      r.Bytes = m.Bytes;
      std::memcpy(out, &r, sizeof r);
      return;
    }
    case VARNEL_ATTRIBUTES_DSF: {
      // The DSF details exist only when this pointer is set. Without them the caller's structure
      // keeps whatever it held, and the export's result does not show the difference.
      if (!tags.ID3v2Tag->DSFInfo) return;
      const id3::TDSFInfo& d = *tags.ID3v2Tag->DSFInfo;
      VarnelAttributesDSF r{};
      r.FormatVersion = d.FormatVersion;
      r.FormatID = d.FormatID;
      r.ChannelType = uint32_t(d.ChannelType);
      r.ChannelNumber = d.ChannelNumber;
      r.SamplingFrequency = d.SamplingFrequency;
      r.BitsPerSample = d.BitsPerSample;
      r.BlockSizePerChannel = d.BlockSizePerChannel;
      r.PlayTime = d.PlayTime;
      r.SampleCount = d.SampleCount;
      r.BitRate = d.GetBitRate();
      std::memcpy(out, &r, sizeof r);
      return;
    }
    case VARNEL_ATTRIBUTES_AIFF: {
      const id3::TAIFFInformation& a = tags.ID3v2Tag->AIFFInfo;
      VarnelAttributesAIFF r{};
      r.Channels = a.Channels;
      r.SampleFrames = a.SampleFrames;
      r.SampleSize = a.SampleSize;
      r.SampleRate = a.SampleRate;
      // Copies at most four characters, each cut to one byte, and relies on the zeroed structure
      // for the rest: a two-character ID fills bytes 0 and 1 and leaves bytes 2 and 3 at 0. There
      // is no terminator when all four are used.
      for (size_t i = 0; i < 4 && i < a.CompressionID.size(); ++i) r.CompressionID[i] = uint8_t(a.CompressionID[i]);
      r.Compression = Pin(tags, a.Compression);
      // Play time and bit rate are taken from the ID3v2 tag object and not from its AIFF details.
      r.PlayTime = tags.ID3v2Tag->GetPlayTime();
      r.BitRate = tags.ID3v2Tag->BitRate;
      std::memcpy(out, &r, sizeof r);
      return;
    }
    case VARNEL_ATTRIBUTES_DFF: {
      // As with DSF, missing details leave the caller's buffer untouched.
      if (!tags.ID3v2Tag->DFFInfo) return;
      const id3::TDFFInfo& d = *tags.ID3v2Tag->DFFInfo;
      VarnelAttributesDFF r{};
      // This text and the compression name are not pinned: the pointers lead into the strings of
      // the DFF details and hold only while those strings live unchanged.
      r.FormatVersion = d.FormatVersion.c_str();
      r.SampleRate = d.SampleRate;
      r.ChannelNumber = d.ChannelNumber;
      r.CompressionName = d.CompressionName.c_str();
      r.SampleCount = d.SampleCount;
      r.PlayTime = d.PlayTime;
      r.BitRate = d.BitRate;
      r.SoundDataLength = d.SoundDataLength;
      r.DSTFramesCount = d.DSTFramesCount;
      r.DSTFramesRate = d.DSTFramesRate;
      r.Ratio = d.Ratio;
      std::memcpy(out, &r, sizeof r);
      return;
    }
    case VARNEL_ATTRIBUTES_WAVPACK: {
      // The WavPack and Musepack details hang on the source attributes, not on a tag, and either
      // pointer may be null; the buffer then stays as it was.
      if (!tags.SourceAudioAttributes->WAVPackAttributes) return;
      const fmt::TWAVPackfile& w = *tags.SourceAudioAttributes->WAVPackAttributes;
      VarnelAttributesWavPack r{};
      r.FormatTag = w.FormatTag();
      r.Version = w.Version();
      r.Channels = w.Channels();
      r.ChannelMode = Pin(tags, w.ChannelMode());
      r.SampleRate = w.SampleRate();
      r.Bits = w.Bits();
      r.Bitrate = w.Bitrate();
      r.Duration = w.Duration();
      r.Samples = w.Samples();
      r.BSamples = w.BSamples();
      r.Ratio = w.Ratio();
      r.Encoder = Pin(tags, w.Encoder());
      std::memcpy(out, &r, sizeof r);
      return;
    }
    case VARNEL_ATTRIBUTES_MUSEPACK: {
      if (!tags.SourceAudioAttributes->MusePackAttributes) return;
      const fmt::TMPEGplus& m = *tags.SourceAudioAttributes->MusePackAttributes;
      VarnelAttributesMusepack r{};
      r.ChannelModeID = m.ChannelModeID();
      r.ChannelMode = Pin(tags, m.ChannelMode());
      r.FrameCount = m.FrameCount();
      r.BitRate = m.BitRate();
      r.StreamVersion = m.StreamVersion();
      r.StreamVersionString = Pin(tags, m.StreamStreamVersionString());
      r.SampleRate = m.SampleRate();
      r.ProfileID = m.ProfileID();
      r.Profile = Pin(tags, m.Profile());
      r.Duration = m.Duration();
      r.Encoder = Pin(tags, m.Encoder());
      r.Ratio = m.Ratio();
      std::memcpy(out, &r, sizeof r);
      return;
    }
    case VARNEL_ATTRIBUTES_WAV: {
      const fmt::TWAVTag& w = *tags.WAVTag;
      VarnelAttributesWAV r{};
      r.FormatTag = w.Attributes.FormatTag;
      r.Channels = w.Attributes.Channels;
      r.SamplesPerSec = w.Attributes.SamplesPerSec;
      r.AvgBytesPerSec = w.Attributes.AvgBytesPerSec;
      r.BlockAlign = w.Attributes.BlockAlign;
      r.BitsPerSample = w.Attributes.BitsPerSample;
      r.PlayTime = w.PlayTime;
      r.SampleCount = w.SampleCount;
      r.cbSize = w.Attributes.cbSize;
      r.ValidBitsPerSample = w.Attributes.ValidBitsPerSample;
      r.ChannelMask = w.Attributes.ChannelMask;
      // The sub-format is copied as raw bytes, so both sides must have the same size. A mismatch
      // stops the build rather than reading or writing past one of them.
      static_assert(sizeof w.Attributes.SubFormat == sizeof r.SubFormat);
      std::memcpy(r.SubFormat, &w.Attributes.SubFormat, sizeof r.SubFormat);
      r.BitRate = uint32_t(w.BitRate);
      std::memcpy(out, &r, sizeof r);
      return;
    }
    case VARNEL_ATTRIBUTES_MP4: {
      const fmt::TMP4Tag& m = *tags.MP4Tag;
      VarnelAttributesMP4 r{};
      r.Channels = m.AudioChannelCount();
      r.SampleRate = m.AudioSampleRate();
      r.BitsPerSample = uint32_t(m.AudioResolution());
      r.PlayTime = m.Playtime();
      // kbit/s over the media data; no play time gives no rate.
      const double rate = r.PlayTime > 0 ? double(m.mdatAtomSize()) / (r.PlayTime * 125) + 0.5 : 0;
      // Converting a double that does not fit into uint32_t is undefined in C++, so a rate of
      // 4294967295 or more is reported as 0. A NaN fails the comparison and gives 0 as well. The
      // 125 in the line above is 1000 / 8, which takes bytes per second to kbit/s.
      r.BitRate = rate < 4294967295.0 ? uint32_t(std::nearbyint(rate)) : 0;
      std::memcpy(out, &r, sizeof r);
      return;
    }
    case VARNEL_ATTRIBUTES_OPUS: {
      // Opus and Vorbis share this Info object. The kind the caller passes decides which parameter
      // set is reported; play time, sample count and bit rate come from the same fields for both.
      const fmt::TFileInfo& i = tags.OggVorbisAndOpusTag->Info;
      VarnelAttributesOpus r{};
      r.BitstreamVersion = i.OpusParameters.BitstreamVersion;
      r.ChannelCount = i.OpusParameters.ChannelCount;
      r.PreSkip = i.OpusParameters.PreSkip;
      r.SampleRate = i.OpusParameters.SampleRate;
      r.OutputGain = i.OpusParameters.OutputGain;
      r.MappingFamily = i.OpusParameters.MappingFamily;
      r.PlayTime = i.PlayTime;
      r.SampleCount = i.SampleCount;
      r.BitRate = uint32_t(i.BitRate);
      std::memcpy(out, &r, sizeof r);
      return;
    }
    case VARNEL_ATTRIBUTES_VORBIS: {
      const fmt::TFileInfo& i = tags.OggVorbisAndOpusTag->Info;
      VarnelAttributesVorbis r{};
      std::memcpy(r.BitstreamVersion, i.VorbisParameters.BitstreamVersion, 4);
      r.ChannelMode = i.VorbisParameters.ChannelMode;
      r.SampleRate = uint32_t(i.VorbisParameters.SampleRate);
      r.BitRateMaximal = i.VorbisParameters.BitRateMaximal;
      r.BitRateNominal = i.VorbisParameters.BitRateNominal;
      r.BitRateMinimal = i.VorbisParameters.BitRateMinimal;
      r.BlockSize = i.VorbisParameters.BlockSize;
      r.PlayTime = i.PlayTime;
      r.SampleCount = i.SampleCount;
      r.BitRate = uint32_t(i.BitRate);
      std::memcpy(out, &r, sizeof r);
      return;
    }
  }
}

// An unknown tag type keeps the size at 0. Some sizes are worked out from what the tag objects
// hold now, so they can differ from what was read from the file.
int32_t TagSize(TTags& tags, int32_t tagType) {
  const auto xtraSize = [&] {
    // The size is found by building the atom in a temporary stream and measuring it, so each query
    // costs a full build.
    rtl::TMemoryStream xtra;
    tags.MP4Tag->CreateXtraAtomStream(xtra);
    return int64_t(xtra.Size());
  };
  // An ID3v1 tag has a fixed size of 128 bytes, to which the lyrics are added: lyrics of 300 bytes
  // give 428.
  const auto id3v1Size = [&] { return int64_t(128) + tags.ID3v1Tag->LyricsSize(); };
  int64_t size = 0;
  switch (tagType) {
    case model::ttAutomatic:
      // This sum need not equal the single answers added up. ID3v1 counts here only when loaded,
      // while asking for it by name gives at least the fixed 128, and ID3v2 is calculated afresh
      // here but reported from its stored Size below.
      size = tags.APEv2Tag->CalculateTagSize() + tags.FlacTag->CalculateTagSize(true) +
             (tags.ID3v1Tag->Loaded ? id3v1Size() : 0) + tags.ID3v2Tag->CalculateTagSize(0) +
             tags.MP4Tag->CalculateSize() + xtraSize() + tags.OggVorbisAndOpusTag->CalculateTagSize(true) +
             tags.WAVTag->CalculateTagSize() + (tags.WMATag->Loaded ? tags.WMATag->CalculateTagSize() : 0);
      break;
    case model::ttAPEv2: size = tags.APEv2Tag->CalculateTagSize(); break;
    case model::ttFlac: size = tags.FlacTag->CalculateTagSize(true); break;
    case model::ttID3v1: size = id3v1Size(); break;
    // Reports the stored Size, and 0 when no ID3v2 tag is loaded.
    case model::ttID3v2: size = tags.ID3v2Tag->Loaded ? tags.ID3v2Tag->Size : 0; break;
    case model::ttMP4: size = tags.MP4Tag->CalculateSize(); break;
    case model::ttOpusVorbis: size = tags.OggVorbisAndOpusTag->CalculateTagSize(true); break;
    case model::ttWAV: size = tags.WAVTag->CalculateTagSize(); break;
    case model::ttMP4Xtra: size = xtraSize(); break;
    case model::ttWMA: size = tags.WMATag->Loaded ? tags.WMATag->CalculateTagSize() : 0; break;
  }
  return int32_t(size);
}

}  // namespace

extern "C" {

int32_t Varnel_SetConfig(VarnelHandle handle, int32_t value, int32_t option, int32_t tagType) {
  return Guard(kFalse, [&] {
    // A padding is a byte count: a negative one would become a size of gigabytes at the next save
    // (and, without a handle, every new handle's default).
    if (option == VARNEL_OPT_PADDING && value < 0) return kFalse;
    // Without a handle the tag type is ignored, and the value goes to the defaults.
    if (!handle) return SetDefault(option, value) ? kTrue : kFalse;
    return SetOption(*Tags(handle), option, value, tagType) ? kTrue : kFalse;
  });
}

// The 0 is ambiguous: it may be the value itself, an option that does not apply, or an exception
// that was caught.
int32_t Varnel_GetConfig(VarnelHandle handle, int32_t option, int32_t tagType) {
  return Guard<int32_t>(0, [&] { return handle ? GetOption(*Tags(handle), option, tagType) : GetDefault(option); });
}

// No length is passed, so the array must hold at least as many entries as TTagPriority has.
int32_t Varnel_SetTagLoadPriority(VarnelHandle handle, const int32_t* priority) {
  if (!priority) return kFalse;
  return Guard(kFalse, [&] {
    model::TTagPriority order{};
    // Every entry must be a tag type; otherwise nothing changes.
    for (size_t i = 0; i < order.size(); ++i)
      if (priority[i] < int32_t(model::ttNone) || priority[i] > int32_t(model::ttMP4Xtra)) return kFalse;
    // Conversion starts after the whole array has passed the check, and the finished order is
    // stored in one assignment. The range check lets ttNone and repeated types through.
    for (size_t i = 0; i < order.size(); ++i) order[i] = model::TTagType(priority[i]);
    if (handle)
      Tags(handle)->TagLoadPriority = order;
    else
      model::SetDefaultTagLoadPriority(order);
    return kTrue;
  });
}

// The pointer leads into the tag's own vendor string and is not pinned, so it holds only until
// that string changes, for instance through Varnel_SetVendor, or the handle is freed. A named type
// answers whether or not its tag is loaded.
const VarnelChar* Varnel_GetVendor(VarnelHandle handle, int32_t tagType) {
  if (!handle) return nullptr;
  return Guard<const VarnelChar*>(nullptr, [&]() -> const VarnelChar* {
    TTags& tags = *Tags(handle);
    switch (tagType) {
      case model::ttFlac: return tags.FlacTag->VendorString.c_str();
      case model::ttOpusVorbis: return tags.OggVorbisAndOpusTag->VendorString.c_str();
      case model::ttAutomatic: {
        const VarnelChar* vendor = nullptr;
        // Runs from the last priority to the first, so the earliest loaded entry is assigned last
        // and wins. With FLAC at position 1 and Ogg at position 3, both loaded, Ogg is set first
        // and FLAC then replaces it. The test before the decrement lets the unsigned index reach 0
        // and stop there.
        for (size_t i = tags.TagLoadPriority.size(); i-- > 0;) {
          const model::TTagType t = tags.TagLoadPriority[i];
          if (t == model::ttOpusVorbis && tags.OggVorbisAndOpusTag->Loaded)
            vendor = tags.OggVorbisAndOpusTag->VendorString.c_str();
          else if (t == model::ttFlac && tags.FlacTag->Loaded)
            vendor = tags.FlacTag->VendorString.c_str();
        }
        // Still null when neither tag is both loaded and listed in the priorities.
        return vendor;
      }
    }
    return nullptr;
  });
}

int32_t Varnel_SetVendor(VarnelHandle handle, const VarnelChar* vendor, int32_t tagType) {
  if (!handle) return kFalse;
  return Guard(kFalse, [&] {
    TTags& tags = *Tags(handle);
    const String text = In(vendor);
    // The automatic type writes both vendor strings, whether or not the tags are loaded. A null
    // vendor arrives here as the empty text and so clears them.
    if (tagType == model::ttAutomatic || tagType == model::ttOpusVorbis) tags.OggVorbisAndOpusTag->VendorString = text;
    if (tagType == model::ttAutomatic || tagType == model::ttFlac) tags.FlacTag->VendorString = text;
    // Other tag types have passed both conditions above without a write, so failure means that
    // nothing changed.
    return Is(tagType, {model::ttAutomatic, model::ttFlac, model::ttOpusVorbis}) ? kTrue : kFalse;
  });
}

double Varnel_GetAudioAttribute(VarnelHandle handle, int32_t attribute) {
  if (!handle) return 0;
  return Guard(0.0, [&] {
    const model::TSourceAudioAttributes& a = *Tags(handle)->SourceAudioAttributes;
    switch (attribute) {
      case VARNEL_ATTRIBUTE_CHANNELS: return double(a.GetChannels());
      case VARNEL_ATTRIBUTE_SAMPLES_PER_SEC: return double(a.GetSamplesPerSec());
      case VARNEL_ATTRIBUTE_BITS_PER_SAMPLE: return double(a.GetBitsPerSample());
      case VARNEL_ATTRIBUTE_PLAY_TIME: return a.GetPlayTime();
      case VARNEL_ATTRIBUTE_SAMPLE_COUNT: return double(a.GetSampleCount());
      case VARNEL_ATTRIBUTE_BIT_RATE: return double(a.GetBitRate());
    }
    // An unknown attribute gives 0, which a caller cannot tell from a real value of 0.
    return 0.0;
  });
}

// The result is 0 on every path and carries no information. A caller that must know whether
// details were present has to preset the structure and see whether it changed.
int32_t Varnel_GetAudioAttributes(VarnelHandle handle, int32_t kind, void* attributes) {
  if (!handle || !attributes) return 0;
  return Guard<int32_t>(0, [&] {
    Attributes(*Tags(handle), kind, attributes);
    return 0;
  });
}

int32_t Varnel_GetTagSize(VarnelHandle handle, int32_t tagType) {
  if (!handle) return 0;
  return Guard<int32_t>(0, [&] { return TagSize(*Tags(handle), tagType); });
}

int32_t Varnel_GetAudioFormat(const VarnelChar* fileName) {
  if (!fileName) return 0;
  return Guard<int32_t>(0, [&] { return int32_t(model::DetectAudioFileFormat(In(fileName))); });
}

// A negative size is refused, but 0 is passed on to the detection. The memory must stay readable
// for the whole call.
int32_t Varnel_GetAudioFormatMemory(const void* address, int64_t size) {
  if (!address || size < 0) return 0;
  return Guard<int32_t>(0, [&] {
    id3::TReadMemoryStream stream(address, size);
    stream.SetPosition(0);
    return int32_t(model::DetectAudioFileFormat(stream));
  });
}

}  // extern "C"
