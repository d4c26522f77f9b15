// The ASF header reader on arbitrary bytes: every attribute of a header that loads can be listed and
// the header written anew.
#include <cstdint>

#include "platform/wmf/AsfHeader.hpp"
#include "tags/id3/ReadMemoryStream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tags::id3::TReadMemoryStream stream(data, static_cast<int64_t>(size));
  wmf::TAsfHeader header;
  try {
    header.Load(stream, static_cast<int64_t>(size));
  } catch (const rtl::Exception&) {
    return 0;
  }
  size_t total = 0;
  for (const auto& a : header.Attributes()) total += a.Value.size() + a.Name.size();
  const uint8_t v[4] = {1, 0, 0, 0};
  header.AddAttribute(u"WM/TrackNumber", wmf::WMT_TYPE_DWORD, 0, v, 4);
  const auto bytes = header.Serialize(16, size);
  wmf::TAsfHeader again;
  tags::id3::TReadMemoryStream s2(bytes.data(), static_cast<int64_t>(bytes.size()));
  again.Load(s2, static_cast<int64_t>(bytes.size()));  // what we write must read back
  return static_cast<int>(total & 0);
}
