// Named resources of the program (name and type, as in a Windows resource section). The four
// expand/collapse marker pictures of the list view are built in: "TOLVEXARROWDOWN",
// "TOLVEXARROWUP", "TOLVEXARROWDOWNHOT", "TOLVEXARROWUPHOT", type "PNG", 23 x 14 RGBA.
#pragma once

#include <optional>

#include "platform/fmx/FMX.Graphics.hpp"
#include "platform/rtl/Classes.hpp"

namespace fmx {

// Adds or replaces a resource.
void RegisterResource(const String& name, const String& type, rtl::Bytes data);
// Removes a resource (tests use it to show a missing one).
void UnregisterResource(const String& name, const String& type);
// The resource's bytes, or nothing. Names and types compare without regard to ASCII case.
std::optional<rtl::Bytes> FindResource(const String& name, const String& type);

// A read-only stream over a resource; raises EResNotFound when it does not exist.
class TResourceStream : public rtl::TMemoryStream {
public:
  TResourceStream(const String& name, const String& type);
};

}  // namespace fmx
