// The "bext" and "cart" pseudo-field tables.
#include "tags/model/VarnelBroadcast.hpp"

#include <charconv>
#include <string>

#include "platform/rtl/SysUtils.hpp"

namespace tags::model {

namespace {

using formats::TBEXT;
using formats::TCART;
using rtl::String;

// The trimmed text must be one unsigned decimal number from end to end: " 42 " gives 42, while an
// empty text, "-5" and a number beyond 64 bits give 0. Callers get no error, so a result of 0 may
// mean either a real zero or an unusable text.
uint64_t UInt64Of(const String& value) {
  const std::string text = rtl::ToUtf8(rtl::Trim(value));
  uint64_t v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  // std::from_chars stops at the first character that is no digit and still reports success, so
  // the comparison of end is what makes "12a" give 0 instead of 12.
  return error == std::errc() && end == text.data() + text.size() ? v : 0;
}

// The chunk class and value type of a setter.
template <class Setter>
struct TSetterOf;
// Matches a non-const member function that returns void and takes one argument. The primary
// template has no body, so a setter of another shape fails to compile instead of producing a wrong
// table entry.
template <class Chunk, class Value>
struct TSetterOf<void (Chunk::*)(Value)> {
  using Owner = Chunk;
  using Argument = Value;
};

// The accessors are template arguments, so the lambdas capture nothing and convert to the plain
// function pointers of TBroadcastField; a capture would stop that. Only the pointer to the name is
// kept, so it must outlive the table, as a literal does.
template <auto Get, auto Set>
constexpr auto Text(const char16_t* name) {
  using Chunk = typename TSetterOf<decltype(Set)>::Owner;
  return TBroadcastField<Chunk>{name, [](const Chunk& c) { return String((c.*Get)()); },
                                [](Chunk& c, const String& v) { (c.*Set)(v); }, [](Chunk& c) { (c.*Set)(u""); }};
}

template <auto Get, auto Set>
constexpr auto Number(const char16_t* name) {
  using Chunk = typename TSetterOf<decltype(Set)>::Owner;
  using Value = typename TSetterOf<decltype(Set)>::Argument;
  // Reading widens the value to 64 bits, and writing casts back to the setter's own argument type.
  // That cast keeps the low bits: 65537 written through a 16-bit unsigned setter arrives as 1.
  return TBroadcastField<Chunk>{name, [](const Chunk& c) { return rtl::UIntToStr(uint64_t((c.*Get)())); },
                                [](Chunk& c, const String& v) { (c.*Set)(static_cast<Value>(UInt64Of(v))); },
                                [](Chunk& c) { (c.*Set)(Value(0)); }};
}

// A post timer as the field shows it: the usage, a blank and the value.
String PostTimerText(const TCART& c, int index) {
  formats::TCART_TIMER timer;
  c.GetPostTimer(index, timer);
  // The blank is added even when the usage is empty. Usage "AB" with value 1200 reads "AB 1200",
  // and no usage with value 0 reads " 0".
  return timer.Usage + u" " + rtl::UIntToStr(timer.Value);
}

// The index is a template argument for the same reason as the accessors above: each instance gets
// its own functions without a capture.
template <int Index>
constexpr TBroadcastField<TCART> PostTimer(const char16_t* name) {
  return {name, [](const TCART& c) { return PostTimerText(c, Index); },
          [](TCART& c, const String& v) {
            // A text that reads back what the entry holds leaves its bytes alone: an unused entry
            // (all zeros) would otherwise get a usage of four blanks.
            if (v == PostTimerText(c, Index)) return;
            formats::TCART_TIMER timer;
            // The first blank is the divider: "AB 1200" gives usage "AB" and value 1200. Further
            // blanks go to the number part, where UInt64Of trims them. Without a blank, "1200"
            // sets the value and leaves the usage empty.
            const size_t blank = v.find(u' ');
            timer.Usage = blank == String::npos ? String() : v.substr(0, blank);
            // The number is cut to its low 32 bits, so 4294967296 becomes 0.
            timer.Value = uint32_t(UInt64Of(blank == String::npos ? v : v.substr(blank + 1)));
            c.SetPostTimer(Index, timer);
          },
          [](TCART& c) { c.ClearPostTimer(Index); }};
}

// Row order is the order of the fields in the merged list, and a search by name takes the first
// match, so names must stay unique.
constexpr TBroadcastField<TBEXT> kBEXTFields[] = {
    Text<&TBEXT::GetDescription, &TBEXT::SetDescription>(u"BEXT Description"),
    Text<&TBEXT::GetOriginator, &TBEXT::SetOriginator>(u"BEXT Originator"),
    Text<&TBEXT::GetOriginatorReference, &TBEXT::SetOriginatorReference>(u"BEXT OriginatorReference"),
    Text<&TBEXT::GetOriginationDate, &TBEXT::SetOriginationDate>(u"BEXT OriginationDate"),
    Text<&TBEXT::GetOriginationTime, &TBEXT::SetOriginationTime>(u"BEXT OriginationTime"),
    Number<&TBEXT::GetTimeReference, &TBEXT::SetTimeReference>(u"BEXT TimeReference"),
    Number<&TBEXT::GetVersion, &TBEXT::SetVersion>(u"BEXT Version"),
    Text<&TBEXT::GetUMID, &TBEXT::SetUMID>(u"BEXT UMID"),
    Number<&TBEXT::GetLoudnessValue, &TBEXT::SetLoudnessValue>(u"BEXT LoudnessValue"),
    Number<&TBEXT::GetLoudnessRange, &TBEXT::SetLoudnessRange>(u"BEXT LoudnessRange"),
    Number<&TBEXT::GetMaxTruePeakLevel, &TBEXT::SetMaxTruePeakLevel>(u"BEXT MaxTruePeakLevel"),
    Number<&TBEXT::GetMaxMomentaryLoudness, &TBEXT::SetMaxMomentaryLoudness>(u"BEXT MaxMomentaryLoudness"),
    Number<&TBEXT::GetMaxShortTermLoudness, &TBEXT::SetMaxShortTermLoudness>(u"BEXT MaxShortTermLoudness"),
    Text<&TBEXT::GetCodingHistory, &TBEXT::SetCodingHistory>(u"BEXT CodingHistory"),
};

// The version is a text here but a number in the table above. The number in each post timer name
// has to agree with its template argument, since nothing checks the two against each other.
constexpr TBroadcastField<TCART> kCARTFields[] = {
    Text<&TCART::GetVersion, &TCART::SetVersion>(u"CART Version"),
    Text<&TCART::GetTitle, &TCART::SetTitle>(u"CART Title"),
    Text<&TCART::GetArtist, &TCART::SetArtist>(u"CART Artist"),
    Text<&TCART::GetCutID, &TCART::SetCutID>(u"CART CutID"),
    Text<&TCART::GetClientID, &TCART::SetClientID>(u"CART ClientID"),
    Text<&TCART::GetCategory, &TCART::SetCategory>(u"CART Category"),
    Text<&TCART::GetClassification, &TCART::SetClassification>(u"CART Classification"),
    Text<&TCART::GetOutCue, &TCART::SetOutCue>(u"CART OutCue"),
    Text<&TCART::GetStartDate, &TCART::SetStartDate>(u"CART StartDate"),
    Text<&TCART::GetStartTime, &TCART::SetStartTime>(u"CART StartTime"),
    Text<&TCART::GetEndDate, &TCART::SetEndDate>(u"CART EndDate"),
    Text<&TCART::GetEndTime, &TCART::SetEndTime>(u"CART EndTime"),
    Text<&TCART::GetProducerAppID, &TCART::SetProducerAppID>(u"CART ProducerAppID"),
    Text<&TCART::GetProducerAppVersion, &TCART::SetProducerAppVersion>(u"CART ProducerAppVersion"),
    Text<&TCART::GetUserDef, &TCART::SetUserDef>(u"CART UserDef"),
    Number<&TCART::GetLevelReference, &TCART::SetLevelReference>(u"CART LevelReference"),
    PostTimer<0>(u"CART PostTimer0"),
    PostTimer<1>(u"CART PostTimer1"),
    PostTimer<2>(u"CART PostTimer2"),
    PostTimer<3>(u"CART PostTimer3"),
    PostTimer<4>(u"CART PostTimer4"),
    PostTimer<5>(u"CART PostTimer5"),
    PostTimer<6>(u"CART PostTimer6"),
    PostTimer<7>(u"CART PostTimer7"),
    Text<&TCART::GetURL, &TCART::SetURL>(u"CART URL"),
    Text<&TCART::GetReserved, &TCART::SetReserved>(u"CART Reserved"),
    Text<&TCART::GetTagText, &TCART::SetTagText>(u"CART TagText"),
};

}  // namespace

// The span covers a constant array with static lifetime, so pointers that FindBroadcastField takes
// from it stay valid for the whole run.
std::span<const TBroadcastField<TBEXT>> BEXTFields() { return kBEXTFields; }
std::span<const TBroadcastField<TCART>> CARTFields() { return kCARTFields; }

}  // namespace tags::model
