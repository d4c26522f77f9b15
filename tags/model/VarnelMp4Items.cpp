/*
 * Turns one MP4 item into a field name and value, trying the name map before the freeform "----"
 * form.
 */
#include "tags/model/VarnelMp4Items.hpp"

namespace tags::model {

String MP4ItemMappedName(const formats::TAtomName& id) {
  // The first character lands in the lowest byte: "tmpo" becomes 0x6F706D74.
  return MP4AtomNameToFieldName(uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16 |
                                uint32_t(id[3]) << 24);
}

bool MP4ItemAsField(formats::TMP4Atom& item, String& name, String& value) {
  name = MP4ItemMappedName(item.ID);
  if (!name.empty()) {
    if (rtl::SameText(name, u"TIPL") || rtl::SameText(name, u"TMCL")) {
      rtl::TStringList list;
      item.GetAsList(list);
      name = formats::AtomNameToString(item.ID);
      value = list.Text();
    } else {
      value = item.GetAsText();
    }
    return true;
  }
  // On false, name has been emptied and value is untouched.
  if (!formats::IsSameAtomName(item.ID, u"----")) return false;
  name = item.name.GetAsText();
  value = item.GetAsText();
  return true;
}

}  // namespace tags::model
