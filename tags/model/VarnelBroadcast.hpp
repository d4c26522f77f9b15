// The pseudo-fields that carry the WAV "bext" and "cart" chunks in the merged list ("BEXT Description",
// "CART PostTimer3", ...): one table per chunk, in the order loading appends them, with how each field
// reads as text, takes a text and is reset. Loading, saving and deleting all go through these tables.
#pragma once

#include <span>

#include "platform/rtl/Classes.hpp"
#include "tags/formats/WavTags.hpp"

namespace tags::model {

template <class Chunk>
struct TBroadcastField {
  const char16_t* Name;
  rtl::String (*Read)(const Chunk& chunk);
  // Numbers take decimal text: what does not fit wraps as the field's width does, anything else is 0.
  // A post timer is "usage value" (a text without a blank is the value alone).
  void (*Write)(Chunk& chunk, const rtl::String& value);
  // Empties a text, zeroes a number, clears a post timer.
  void (*Reset)(Chunk& chunk);
};

std::span<const TBroadcastField<formats::TBEXT>> BEXTFields();
std::span<const TBroadcastField<formats::TCART>> CARTFields();

// The first field of a table that `match` accepts by its name, or null.
template <class Chunk, class Match>
const TBroadcastField<Chunk>* FindBroadcastField(std::span<const TBroadcastField<Chunk>> fields, Match&& match) {
  for (const TBroadcastField<Chunk>& f : fields)
    if (match(f.Name)) return &f;
  return nullptr;
}

}  // namespace tags::model
