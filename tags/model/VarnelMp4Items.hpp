// How the merge step reads one item of the MP4 "ilst" list as a common field; the MP4 saver asks the
// same question to tell the fields the user left alone.
#pragma once

#include "tags/formats/Mp4Tags.hpp"
#include "tags/model/VarnelCommon.hpp"

namespace tags::model {

// The field name an item's atom name has in the name map; empty when it has none.
String MP4ItemMappedName(const formats::TAtomName& id);

// The field the merge step makes of an item: true, with the field's name and value, for an item of
// the name map (a person list as role=name lines) and for a freeform "----" item (named by its
// "name" sub-atom); false for pictures and the items read apart (track, disc, genre, media kind,
// store country) or not merged at all.
bool MP4ItemAsField(formats::TMP4Atom& item, String& name, String& value);

}  // namespace tags::model
