// A tool's command line as one table of options, from which both the parser
// and the --help text are made (kvserver and kvclient).
//
// Each row names an option, the word its value is shown as, its help and
// where its value goes. Every option is "--name", a flag, or "--name VALUE"
// with the value in the next argument. Arguments are read in order: the first
// one that is wrong ends the run with one line on standard error,
// "TOOL: message", and status kBadArguments; "--help" or "-h" ends it with
// the help on standard output and status 0.
//
// A tool of options alone takes nothing else: any other word is an "unknown
// argument". A tool with operands ("ADDRESS PORT") takes every word that does
// not start with "--" as one, in order, and checks them itself; a word that
// does start with "--" and is no option of the table is an "unknown option".
//
// Header only and free of the library's internal headers, like tool_args.h
// (which says why).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/tool_args.h"

namespace tools {

// The exit status of every tool for arguments it refuses.
const int kBadArguments = 1;

// Takes an option's value (nullptr for a flag) into its place. Returns the
// message for a value it refuses, else an empty string.
using Take = std::function<std::string(const char* name, const char* value)>;

// Where an option's value goes.
struct Place {
  Place(Take take, std::string choices = std::string()) : take(std::move(take)), choices(std::move(choices)) {}

  Take take;
  // A choice's words, "echo|sink|source": the synopsis shows them in place
  // of the option's argument. Empty for every other place.
  std::string choices;
};

struct Option {
  const char* name;      // "--port"
  const char* argument;  // "N", as the help shows the value; nullptr for a flag, which takes none
  const char* help;      // lines of help, '\n' between them
  Place place;
};

struct CommandLine {
  const char* tool;      // "kvserver": the first word of the synopsis and of every message
  const char* operands;  // "ADDRESS PORT"; nullptr for a tool of options alone
  std::vector<Option> options;
  const char* notes;  // printed after the options' list
  // The column the options' help starts in; 0 for two past the longest
  // "--name ARGUMENT" (a tool whose notes hold a table of their own can line
  // the two up).
  size_t helpColumn = 0;
};

// "TOOL: message" on standard error, flushed at once.
inline void PrintError(const char* tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
  std::fflush(stderr);
}

inline std::string BadValue(const char* name, const char* value) {
  return std::string("bad value '") + value + "' for " + name;
}

// Dotted IPv4 text (IsDottedIPv4) into *target, or the message why not.
inline std::string TakeAddress(const char* text, const char** target) {
  if (!IsDottedIPv4(text)) return std::string("cannot parse address '") + text + "' (dotted IPv4 expected)";
  *target = text;
  return std::string();
}

// ---- places ----------------------------------------------------------------

inline Place Flag(bool* target) {
  return {[target](const char*, const char*) {
    *target = true;
    return std::string();
  }};
}

inline Place Text(const char** target) {
  return {[target](const char*, const char* value) {
    *target = value;
    return std::string();
  }};
}

inline Place Address(const char** target) {
  return {[target](const char*, const char* value) { return TakeAddress(value, target); }};
}

// A whole number from `min` to `max`, decimal or 0x hex (ParseNumber).
template <class T>
Place Number(T* target, unsigned long long max, unsigned long long min = 0) {
  return {[target, max, min](const char* name, const char* value) {
    unsigned long long number;
    if (!ParseNumber(value, max, &number) || number < min) return BadValue(name, value);
    *target = static_cast<T>(number);
    return std::string();
  }};
}

// One of the words `choices` names, as its value.
template <class T>
Place Choice(T* target, std::initializer_list<std::pair<const char*, T>> choices) {
  std::vector<std::pair<const char*, T>> list(choices);
  std::string words;
  for (const auto& choice : list) words += (words.empty() ? "" : "|") + std::string(choice.first);
  return {[target, list](const char* name, const char* value) {
            for (const auto& choice : list) {
              if (std::strcmp(value, choice.first) == 0) {
                *target = choice.second;
                return std::string();
              }
            }
            return BadValue(name, value);
          },
          words};
}

// `place`, which also sets *given once the option has been taken: for the
// checks a tool makes between options after the parse.
inline Place Noted(bool* given, Place place) {
  Take take = std::move(place.take);
  place.take = [given, take](const char* name, const char* value) {
    std::string message = take(name, value);
    if (message.empty()) *given = true;
    return message;
  };
  return place;
}

// ---- help --------------------------------------------------------------------

// The synopsis, then one row per option: "  --name ARGUMENT", the help from
// the help column on and its further lines under its first; then the notes.
// A tool with operands shows them and "[options]" in its synopsis; a tool of
// options alone shows each option in brackets (a choice's words in place of
// its argument), lines wrapped before column 72 and continued under the
// first.
inline void PrintHelp(const CommandLine& line, FILE* out) {
  // "--name ARGUMENT", or "--name" for a flag.
  auto shown = [](const Option& option, const char* argument) {
    return option.argument ? std::string(option.name) + " " + argument : std::string(option.name);
  };
  std::string synopsis = std::string("usage: ") + line.tool;
  if (line.operands) {
    synopsis += std::string(" ") + line.operands + " [options]";
  } else {
    const size_t indent = synopsis.size();
    size_t lineStart = 0;
    for (const Option& option : line.options) {
      const Place& place = option.place;
      const std::string item =
          "[" + shown(option, place.choices.empty() ? option.argument : place.choices.c_str()) + "]";
      if (synopsis.size() - lineStart + 1 + item.size() > 72) {
        lineStart = synopsis.size() + 1;
        synopsis += "\n" + std::string(indent, ' ');
      }
      synopsis += " " + item;
    }
  }
  std::fprintf(out, "%s\n", synopsis.c_str());

  size_t column = line.helpColumn;
  if (column == 0)
    for (const Option& option : line.options) column = std::max(column, 2 + shown(option, option.argument).size() + 2);
  const std::string margin(column, ' ');
  for (const Option& option : line.options) {
    std::string row = "  " + shown(option, option.argument);
    row.resize(margin.size(), ' ');
    for (const char* help = option.help; *help; ++help) row += *help == '\n' ? "\n" + margin : std::string(1, *help);
    std::fprintf(out, "%s\n", row.c_str());
  }
  std::fputs(line.notes, out);
}

// ---- parse -------------------------------------------------------------------

// Reads argv[1] on by `line` (see the top of this file). True to run;
// false when the run ends here, with *exitStatus: 0 after the help, or
// kBadArguments after the message. `operands` receives the operands of a
// tool that takes them (null for one that does not).
inline bool ParseCommandLine(const CommandLine& line, int argc, char** argv, std::vector<const char*>* operands,
                             int* exitStatus) {
  *exitStatus = kBadArguments;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
      PrintHelp(line, stdout);
      *exitStatus = 0;
      return false;
    }
    const Option* option = nullptr;
    for (const Option& candidate : line.options)
      if (std::strcmp(word, candidate.name) == 0) option = &candidate;
    if (!option) {
      if (!line.operands) {
        PrintError(line.tool, std::string("unknown argument '") + word + "' (try --help)");
        return false;
      }
      if (std::strncmp(word, "--", 2) == 0) {
        PrintError(line.tool, std::string("unknown option '") + word + "' (try --help)");
        return false;
      }
      operands->push_back(word);
      continue;
    }
    const char* value = nullptr;
    if (option->argument) {
      if (i + 1 >= argc) {
        PrintError(line.tool, std::string(word) + " needs a value");
        return false;
      }
      value = argv[++i];
    }
    const std::string message = option->place.take(option->name, value);
    if (!message.empty()) {
      PrintError(line.tool, message);
      return false;
    }
  }
  return true;
}

}  // namespace tools
