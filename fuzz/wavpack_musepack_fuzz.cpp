// The WavPack and Musepack header readers on arbitrary bytes, with every derived value.
#include <cstddef>
#include <cstdint>

#include "tags/formats/Musepack.hpp"
#include "tags/formats/WAVPackFile.hpp"
#include "tags/id3/ReadMemoryStream.hpp"
#include "tags/id3/StreamHelpers.hpp"

using namespace tags::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tags::id3::TReadMemoryStream stream(data, int64_t(size));
  TWAVPackfile wv;
  // The first input byte serves a second time as the extra argument; empty input passes 0 instead
  // of reading past its end.
  wv.LoadFromStream(stream, size > 0 ? data[0] : 0);
  wv.ChannelMode();
  wv.Ratio();

  // The WavPack reader has moved the stream, and the ID3v2 size handed to the Musepack reader must
  // be measured from the start.
  stream.SetPosition(0);
  const int32_t id3v2 = int32_t(tags::id3::GetID3v2Size(stream));
  TMPEGplus mpc;
  mpc.LoadFromStream(stream, id3v2, size > 1 ? data[1] : 0);
  mpc.ChannelMode();
  mpc.BitRate();
  mpc.StreamStreamVersionString();
  mpc.Profile();
  mpc.Duration();
  mpc.Corrupted();
  mpc.Ratio();
  return 0;
}
