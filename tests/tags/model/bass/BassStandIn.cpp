// A stand-in for the BASS audio library in tests: it answers BASS_ChannelGetTags with tag blocks
// that the test handed it through BassStandIn_SetTags (copied; the channel handle is ignored).
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace {
std::map<uint32_t, std::vector<char>>& Blocks() {
  static std::map<uint32_t, std::vector<char>> blocks;
  return blocks;
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void BassStandIn_SetTags(uint32_t kind, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  Blocks()[kind].assign(p, p + size);
}

#ifndef BASS_STANDIN_NO_EXPORT
__attribute__((visibility("default"))) const char* BASS_ChannelGetTags(uint32_t /*handle*/, uint32_t tags) {
  auto it = Blocks().find(tags);
  return it == Blocks().end() ? nullptr : it->second.data();
}
#endif
}
