// The command line every demo program reads: the flag that presses the form's start button at the
// start ("--list", "--fill", "--load"), --save FILE and --exit-after MS (see DemoLoop.hpp), and what a
// program adds of its own: more "--name FILE" options and one plain argument.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace demos {

struct TDemoOptions {
  explicit TDemoOptions(std::string startFlag) : StartFlag(std::move(startFlag)) {}

  // What the program takes.
  std::string StartFlag;
  bool TakesSave = true;                                          // --save FILE
  std::vector<std::pair<std::string, std::string*>> FileOptions;  // further "--name FILE", in usage order
  std::string* Argument = nullptr;                                // one plain argument, when taken
  std::string ArgumentName;                                       // its name in the usage line

  // What it was given.
  bool Start = false;
  std::string Save;
  long ExitAfter = -1;
};

// The usage line, "usage: PROGRAM [ARGUMENT] [START] [--save FILE] [--exit-after MS] [--name FILE]...".
inline std::string DemoUsage(const char* program, const TDemoOptions& o) {
  std::string usage = std::string("usage: ") + program;
  if (o.Argument) usage += " [" + o.ArgumentName + "]";
  usage += " [" + o.StartFlag + "]";
  if (o.TakesSave) usage += " [--save FILE]";
  usage += " [--exit-after MS]";
  for (const auto& option : o.FileOptions) usage += " [" + option.first + " FILE]";
  return usage;
}

// Reads the command line into `o`. Anything it does not know, an option without its value or a second
// plain argument prints the usage line to the standard error and answers false.
inline bool ParseDemoOptions(int argc, char** argv, TDemoOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    std::string* file = nullptr;
    for (const auto& option : o.FileOptions)
      if (a == option.first) file = option.second;
    if (a == o.StartFlag) o.Start = true;
    else if (a == "--save" && o.TakesSave && hasValue) o.Save = argv[++i];
    else if (a == "--exit-after" && hasValue) o.ExitAfter = std::strtol(argv[++i], nullptr, 10);
    else if (file && hasValue) *file = argv[++i];
    else if (o.Argument && !a.empty() && a[0] != '-' && o.Argument->empty()) *o.Argument = a;
    else {
      std::fprintf(stderr, "%s\n", DemoUsage(argv[0], o).c_str());
      return false;
    }
  }
  return true;
}

}  // namespace demos
