// Stream attributes: the WavPack and Musepack headers first; then the play time in a fixed order of
// readers, the other values by walking the load priority from its last entry to its first, so that
// the last entry that knows a value wins.
#include <cmath>
#include <optional>

#include "tags/model/Varnel.hpp"

namespace tags::model {

namespace {

// One reader's answer for one value: none (ask on), a value, or a final value that ends the walk
// even when it is 0.
struct TAnswer {
  // 0 here is an answer only together with Final, since Some never wraps a 0.
  int64_t Value = 0;
  // Lets a reader say "this format has no such value", so that an entry asked later cannot fill in
  // a number of its own.
  bool Final = false;
};
using TAsk = std::optional<TAnswer>;

// Names the question that Walk hands unchanged to the readers; each Ask function switches on it.
enum TValue { avChannels, avSamplesPerSec, avBitsPerSample, avSampleCount, avBitRate };

// A 0 from a reader counts as "not known" and becomes an empty answer, so the walk goes on to the
// next entry.
TAsk Some(int64_t v) { return v ? TAsk(TAnswer{v, false}) : std::nullopt; }
TAsk Final(int64_t v) { return TAnswer{v, true}; }

TAsk AskFlac(const formats::TFlacTag& f, TValue what) {
  switch (what) {
    case avChannels: return Some(f.Channels());
    case avSamplesPerSec: return Some(f.SampleRate());
    case avBitsPerSample: return Some(f.BitsPerSample());
    case avSampleCount: return Some(f.SampleCount());
    case avBitRate: return Some(f.Bitrate());
  }
  return std::nullopt;
}

// The tag can sit in several kinds of audio file, so the source type picks which info block is
// read. A type without a case gives no answer and leaves the value to the other entries.
TAsk AskID3v2(id3::TID3v2Tag& t, TValue what) {
  switch (t.SourceFileType()) {
    case id3::sftMPEG: {
      const auto& m = t.MPEGInfo;
      switch (what) {
        case avChannels:
          // Without a known channel mode the question passes on instead of ending in a 0.
          if (m.ChannelMode == id3::tmpegcmUnknown) return std::nullopt;
          // Depends on the order of the enumerators: mono gives 1, any other mode up to
          // tmpegcmStereo gives 2, and a higher one gives a final 0 that stops the walk.
          return Final(m.ChannelMode == id3::tmpegcmMono ? 1 : (m.ChannelMode <= id3::tmpegcmStereo ? 2 : 0));
        case avSamplesPerSec: return Some(m.SampleRate);
        // MPEG audio is lossy and has no stored sample width, so 0 is the true answer once a
        // sample rate shows that a stream was found. If this were Some(0), a FLAC entry asked
        // later could report its 16 bits for this file.
        case avBitsPerSample: return m.SampleRate != 0 ? Final(0) : std::nullopt;
        case avSampleCount: return Some(t.SampleCount);
        case avBitRate: return Some(t.BitRate);
      }
      break;
    }
    case id3::sftWAVE:
    case id3::sftRF64:
      switch (what) {
        case avChannels: return Some(t.WAVInfo.Channels);
        case avSamplesPerSec: return Some(t.WAVInfo.SamplesPerSec);
        case avBitsPerSample: return Some(t.WAVInfo.BitsPerSample);
        case avSampleCount: return Some(t.SampleCount);
        case avBitRate: return Some(t.BitRate);
      }
      break;
    case id3::sftAIFF:
      switch (what) {
        case avChannels: return Some(t.AIFFInfo.Channels);
        // AIFF keeps its sample rate as a floating-point number, so it is rounded to fit the
        // integer answer.
        case avSamplesPerSec: return Some(rtl::Round(t.AIFFInfo.SampleRate));
        case avBitsPerSample: return Some(t.AIFFInfo.SampleSize);
        case avSampleCount: return Some(t.AIFFInfo.SampleFrames);
        case avBitRate: return Some(t.BitRate);
      }
      break;
    case id3::sftDSF:
      // The DSF block is optional; without it the question goes on to the next entry.
      if (!t.DSFInfo) return std::nullopt;
      switch (what) {
        case avChannels: return Some(t.DSFInfo->ChannelNumber);
        case avSamplesPerSec: return Some(t.DSFInfo->SamplingFrequency);
        case avBitsPerSample: return Some(t.DSFInfo->BitsPerSample);
        case avSampleCount: return Some(int64_t(t.DSFInfo->SampleCount));
        case avBitRate: return Some(t.DSFInfo->GetBitRate());
      }
      break;
    case id3::sftDFF:
      if (!t.DFFInfo) return std::nullopt;
      switch (what) {
        case avChannels: return Some(t.DFFInfo->ChannelNumber);
        case avSamplesPerSec: return Some(t.DFFInfo->SampleRate);
        // DSD is a one-bit format, so the width is fixed and not read from the header.
        case avBitsPerSample: return Final(1);
        case avSampleCount: return Some(int64_t(t.DFFInfo->SampleCount));
        case avBitRate: return Some(t.DFFInfo->BitRate);
      }
      break;
    default: break;
  }
  return std::nullopt;
}

// Only Opus and Vorbis have parameter blocks to read here; for another Ogg format just the sample
// count can be answered.
TAsk AskOgg(const formats::TOpusTag& o, TValue what) {
  const auto& opus = o.Info.OpusParameters;
  const auto& vorbis = o.Info.VorbisParameters;
  // The count lies in the shared Info and not in a codec's block, so it is answered before the
  // format is looked at.
  if (what == avSampleCount) return Some(o.Info.SampleCount);
  if (o.Format == formats::ofOpus) {
    switch (what) {
      case avChannels: return Some(opus.ChannelCount);
      case avSamplesPerSec: return Some(opus.SampleRate);
      // Opus is lossy and has no sample width. A channel count other than 0 shows that the header
      // was read, and only then is the 0 final.
      case avBitsPerSample: return opus.ChannelCount != 0 ? Final(0) : std::nullopt;
      case avBitRate: return Some(o.Info.BitRate);
      default: break;
    }
  } else if (o.Format == formats::ofVorbis) {
    switch (what) {
      case avChannels: return Some(vorbis.ChannelMode);
      case avSamplesPerSec: return Some(vorbis.SampleRate);
      case avBitsPerSample: return vorbis.ChannelMode != 0 ? Final(0) : std::nullopt;
      // The nominal rate is in bits per second and is cut to kilobits: 128000 gives 128. Vorbis
      // may leave it at 0; then Info.BitRate is the answer and ends the walk, even when it is 0
      // itself.
      case avBitRate: return vorbis.BitRateNominal != 0 ? Some(vorbis.BitRateNominal / 1000) : Final(o.Info.BitRate);
      default: break;
    }
  }
  return std::nullopt;
}

TAsk AskWAV(const formats::TWAVTag& w, TValue what) {
  switch (what) {
    case avChannels: return Some(w.Attributes.Channels);
    case avSamplesPerSec: return Some(w.Attributes.SamplesPerSec);
    case avBitsPerSample: return Some(w.Attributes.BitsPerSample);
    case avSampleCount: return Some(w.SampleCount);
    case avBitRate: return Some(w.BitRate);
  }
  return std::nullopt;
}

TAsk AskMP4(const formats::TMP4Tag& m, TValue what) {
  switch (what) {
    case avChannels: return Some(m.AudioChannelCount());
    case avSamplesPerSec: return Some(m.AudioSampleRate());
    case avBitsPerSample: return Some(m.AudioResolution());
    // No count is taken from MP4, so an entry asked later may still supply one.
    case avSampleCount: return std::nullopt;
    // With media data present the MP4 rate ends the walk even at 0; without it the question passes
    // on.
    case avBitRate: return m.mdatAtomSize() != 0 ? Final(m.BitRate()) : std::nullopt;
  }
  return std::nullopt;
}

// WMA: the bit rate and the frame count from the attributes; channels, sample rate and sample width
// from the audio stream's format in the header.
TAsk AskWMA(wma::TWMATag& w, TValue what) {
  switch (what) {
    case avChannels: return Some(w.Channels());
    case avSamplesPerSec: return Some(w.SampleRate());
    case avBitsPerSample: return Some(w.BitsPerSample());
    case avSampleCount: return Some(w.NumberOfFrames());
    case avBitRate: return Some(w.BitRate());
  }
  return std::nullopt;
}

// Example: with the priority {ttFlac, ttMP4}, MP4 is asked first, and FLAC only if MP4 has no
// answer. The result is 0 when nobody knows the value or the list is empty. The readers are
// dereferenced unchecked, so those named in the list must exist.
int64_t Walk(TTags& tags, TValue what) {
  // The index is signed so that the loop can end below 0; an unsigned one would wrap round. An
  // empty list starts at -1 and skips the body.
  for (int i = int(tags.TagLoadPriority.size()) - 1; i >= 0; --i) {
    TAsk a;
    switch (tags.TagLoadPriority[size_t(i)]) {
      case ttFlac: a = AskFlac(*tags.FlacTag, what); break;
      case ttID3v2: a = AskID3v2(*tags.ID3v2Tag, what); break;
      case ttWAV: a = AskWAV(*tags.WAVTag, what); break;
      case ttMP4: a = AskMP4(*tags.MP4Tag, what); break;
      case ttOpusVorbis: a = AskOgg(*tags.OggVorbisAndOpusTag, what); break;
      case ttWMA: a = AskWMA(*tags.WMATag, what); break;
      // A kind without a reader here leaves the answer empty, and the walk moves on.
      default: break;
    }
    if (a && (a->Final || a->Value != 0)) return a->Value;
  }
  return 0;
}

}  // namespace

// A WavPack header is taken at its word, even for 0. A Musepack header that gives no channel count
// is taken as stereo. Parent's tags are walked only when neither header is there.
uint16_t TSourceAudioAttributes::GetChannels() const {
  if (WAVPackAttributes) return uint16_t(WAVPackAttributes->Channels());
  if (MusePackAttributes) return MusePackAttributes->ChannelCount() ? MusePackAttributes->ChannelCount() : 2;
  return uint16_t(Walk(*Parent, avChannels));
}

uint32_t TSourceAudioAttributes::GetSamplesPerSec() const {
  if (WAVPackAttributes) return uint32_t(WAVPackAttributes->SampleRate());
  if (MusePackAttributes) return uint32_t(MusePackAttributes->SampleRate());
  return uint32_t(Walk(*Parent, avSamplesPerSec));
}

uint16_t TSourceAudioAttributes::GetBitsPerSample() const {
  // Unlike the other getters, a WavPack width of 0 does not end the search; the code goes on to
  // the lines below.
  if (WAVPackAttributes && WAVPackAttributes->Bits() != 0) return uint16_t(WAVPackAttributes->Bits());
  // Musepack is lossy and has no sample width, so the tags are not asked.
  if (MusePackAttributes) return 0;
  return uint16_t(Walk(*Parent, avBitsPerSample));
}

int64_t TSourceAudioAttributes::GetSampleCount() const {
  if (WAVPackAttributes) return WAVPackAttributes->Samples();
  if (MusePackAttributes) return MusePackAttributes->SampleCount();
  return Walk(*Parent, avSampleCount);
}

uint32_t TSourceAudioAttributes::GetBitRate() const {
  if (WAVPackAttributes) return uint32_t(rtl::Round(WAVPackAttributes->Bitrate()));
  if (MusePackAttributes) return MusePackAttributes->BitRate();
  return uint32_t(Walk(*Parent, avBitRate));
}

// TagLoadPriority plays no part here: the order is FLAC, Ogg, WAV, MP4, WMA, then ID3v2, and the
// first time that is not 0 wins. Moving a line changes which reader wins when two of them hold a
// time.
double TSourceAudioAttributes::GetPlayTime() const {
  if (WAVPackAttributes) return WAVPackAttributes->Duration();
  if (MusePackAttributes) return MusePackAttributes->Duration();
  TTags& t = *Parent;
  if (t.FlacTag->Valid() && t.FlacTag->Playtime() != 0) return t.FlacTag->Playtime();
  if (t.OggVorbisAndOpusTag->Info.PlayTime != 0) return t.OggVorbisAndOpusTag->Info.PlayTime;
  if (t.WAVTag->PlayTime != 0) return t.WAVTag->PlayTime;
  if (t.MP4Tag->Playtime() != 0) return t.MP4Tag->Playtime();
  // The test uses the raw count and the result the seconds: 30000000 units are 3 seconds.
  if (t.WMATag->Duration() != 0) return t.WMATag->DurationSeconds();  // 100-ns units
  id3::TID3v2Tag& v2 = *t.ID3v2Tag;
  // ID3v2 comes last, so its time counts only when the readers above have none.
  switch (v2.SourceFileType()) {
    case id3::sftMPEG:
    case id3::sftWAVE:
    case id3::sftRF64: return v2.GetPlayTime();
    // Only AIFF is rounded to a whole number, so 183.4 is returned as 183; the other types keep
    // their fraction.
    case id3::sftAIFF: return double(rtl::Round(v2.GetPlayTime()));
    // The info block may be null, which gives 0 as for an unknown type.
    case id3::sftDSF: return v2.DSFInfo ? v2.DSFInfo->PlayTime : 0;
    case id3::sftDFF: return v2.DFFInfo ? v2.DFFInfo->PlayTime : 0;
    default: return 0;
  }
}

}  // namespace tags::model
